import type { Locale } from "./locale";

export type GuardedAction = "apply" | "restore" | "mcp";

export interface ProcessDialogMessages {
  title: string;
  description: string;
  busy: string;
  failed: string;
  changed: string;
  error: string;
  retry: string;
  retryStop: string;
  cancel: string;
  force: (action: string) => string;
  forceWarning: string;
  forceConfirm: string;
  back: string;
  restart: string;
  action: Record<GuardedAction, string>;
  stop: (action: string) => string;
  proceed: (action: string) => string;
  count: (name: string, running: number) => string;
}

const ko: ProcessDialogMessages = {
  title: "실행 중인 프로그램 확인",
  description:
    "설정을 변경하기 전에 아래 프로그램을 종료할까요? 종료하면 진행 중인 작업이 중단될 수 있습니다. ChatGPT는 종료 확인 대상이며 설정은 변경하지 않습니다.",
  busy: "프로그램 확인 또는 설정 변경 중…",
  failed: "일부 프로그램이 종료되지 않았습니다. 설정은 아직 변경하지 않았습니다.",
  changed: "새로운 프로세스가 발견되었습니다. 갱신된 목록을 확인하고 다시 선택해 주세요.",
  error: "프로그램을 확인하거나 종료하지 못했습니다.",
  retry: "다시 확인",
  retryStop: "종료 재시도",
  cancel: "취소",
  force: (action) => `강제 종료 후 ${action}`,
  forceWarning: "강제 종료하면 저장하지 않은 내용과 진행 중인 작업을 잃을 수 있습니다. 아래 프로그램을 강제 종료할까요?",
  forceConfirm: "작업 손실을 이해하고 강제 종료",
  back: "돌아가기",
  restart: "실행 중인 프로그램을 종료하지 않고 설정을 변경했습니다. 새 설정을 사용하려면 해당 도구를 재시작해야 할 수 있습니다.",
  action: { apply: "적용", restore: "복원", mcp: "연결" },
  stop: (action) => `종료 후 ${action}`,
  proceed: (action) => `그냥 ${action}`,
  count: (name, running) => `${name} · ${running}개 실행 중`,
};

const en: ProcessDialogMessages = {
  title: "Check running programs",
  description:
    "Close these programs before changing settings? Closing them can interrupt active work. ChatGPT is included only for the exit check; its settings will not change.",
  busy: "Checking programs or updating settings…",
  failed: "Some programs did not exit. Settings have not been changed.",
  changed: "New processes were found. Review the updated list and choose again.",
  error: "Could not inspect or close programs.",
  retry: "Check again",
  retryStop: "Retry closing",
  cancel: "Cancel",
  force: (action) => `Force quit and ${action}`,
  forceWarning: "Force quitting can lose unsaved changes and interrupt active work. Force quit the programs below?",
  forceConfirm: "Accept data loss risk and force quit",
  back: "Go back",
  restart: "Settings were changed without closing running programs. You may need to restart the tool to use the new settings.",
  action: { apply: "apply", restore: "restore", mcp: "connect" },
  stop: (action) => `Close and ${action}`,
  proceed: (action) => `Just ${action}`,
  count: (name, running) => `${name} · ${running} running`,
};

export const processDialogMessages: Readonly<Record<Locale, ProcessDialogMessages>> = { ko, en };
