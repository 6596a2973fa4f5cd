export { isLocale, locales, resolveInitialLocale, type Locale } from "./locale";
export {
  localeMessages,
  type HeadingPair,
  type LocaleMessages,
  type McpErrorCode,
  type McpErrorMessages,
  type McpMessages,
  type SurfaceStatusInput,
} from "./locale_messages";
export { processDialogMessages, type GuardedAction, type ProcessDialogMessages } from "./process_dialog_messages";
