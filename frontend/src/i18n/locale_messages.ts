import { mcpDomainPlaceholder } from "../constants";
import type { Locale } from "./locale";

export type HeadingPair = readonly [heading: string, subline: string];

export interface SurfaceStatusInput {
  cli: boolean;
  app: boolean;
  version?: string | null;
}

export interface McpErrorMessages {
  MCP_ENDPOINT_REQUIRED: string;
  MCP_INVALID_URL: string;
  MCP_INVALID_SCHEME: string;
  MCP_URL_CREDENTIALS_NOT_ALLOWED: string;
  MCP_URL_QUERY_NOT_ALLOWED: string;
  MCP_URL_PATH_NOT_ALLOWED: string;
  MCP_UNSUPPORTED_CLIENT: string;
  MCP_HOME_NOT_FOUND: string;
  MCP_CONFIG_READ_FAILED: string;
  MCP_CONFIG_PARSE_FAILED: string;
}

export type McpErrorCode = keyof McpErrorMessages;

export interface McpMessages {
  steps: readonly string[];
  titles: readonly HeadingPair[];
  clientGroupLabel: string;
  domainLabel: string;
  domainHelp: string;
  domainPlaceholder: string;
  checking: string;
  summaryClient: string;
  summaryUrl: string;
  summaryScope: string;
  codexScope: string;
  claudeScope: string;
  oauthInfo: string;
  claudeInfo: string;
  existingConnection: string;
  existingUnsupported: string;
  replaceConfirm: (existingUrl: string, newUrl: string) => string;
  connectButton: string;
  connecting: string;
  resultConnection: string;
  resultScope: string;
  statusAdded: string;
  statusExisting: string;
  statusReplaced: string;
  errors: McpErrorMessages;
  genericError: string;
}

export interface LocaleMessages {
  windowTitle: string;
  steps: readonly string[];
  titles: readonly HeadingPair[];
  stepperLabel: string;
  toolGroupLabel: string;
  toolDescriptions: { claude: string; codex: string; opencode: string };
  checking: string;
  installed: (version?: string | null) => string;
  notInstalled: string;
  surfaceStatus: (status: SurfaceStatusInput) => string;
  cliRequiredForMcp: string;
  openInstallPage: string;
  mcpServer: string;
  mcpDescription: string;
  mcp: McpMessages;
  restoreTitle: string;
  restoring: string;
  restoreButton: string;
  restoreDialogTitle: string;
  restoreDialogDescription: string;
  restoreDialogGroupLabel: string;
  restoreDialogWarning: string;
  restoreDialogUnavailable: string;
  restoreDialogNoInstalled: string;
  restoreCancel: string;
  restoreSubmit: string;
  restoreRemovedEnv: (names: string) => string;
  restoreConfig: string;
  restored: string;
  restoreSuccess: (toolLabel: string, notes: string, details: string) => string;
  restoreFailed: (error: string) => string;
  next: string;
  previous: string;
  endpointLabel: string;
  endpointHelp: string;
  apiKeyLabel: string;
  apiKeyToggle: (shown: boolean) => string;
  codexAuthLabel: string;
  codexAuthHelp: string;
  modelLabel: string;
  modelPlaceholder: string;
  modelsFound: (count: number) => string;
  verifyHint: string;
  verifying: string;
  verifyButton: string;
  verifyFailed: string;
  summaryTool: string;
  summaryEndpoint: string;
  summaryModel: string;
  summaryApiKey: string;
  summaryCodexAuth: string;
  codexAuthEnabled: string;
  codexAuthDisabled: string;
  backupInfoBefore: string;
  backupInfoAfter: string;
  applying: string;
  applyButton: string;
  applyFailed: string;
  resultEnvironment: string;
  resultTarget: (target: string) => string;
  resultConfig: string;
  resultClaudeModels: (count: number) => string;
  resultCatalog: (count: number) => string;
  catalogDefaultContext: (count: number) => string;
  resultBackup: (path: string) => string;
  resultInfo: string;
  configureAnother: string;
  languageLabel: string;
  korean: string;
  english: string;
  homepageLabel: string;
  homepageTitle: string;
  versionLabel: (version: string) => string;
  updateAvailable: (version: string) => string;
  updateAvailableTitle: string;
}

function withVersion(text: string, version?: string | null): string {
  return version ? `${text} · ${version}` : text;
}

function surfaceStatus(
  { cli, app, version }: SurfaceStatusInput,
  labels: { both: string; cli: string; app: string; none: string },
): string {
  if (cli && app) return withVersion(labels.both, version);
  if (cli) return withVersion(labels.cli, version);
  // The app reports no version of its own; a version here would belong to the missing CLI.
  if (app) return labels.app;
  return labels.none;
}

function restoreSuccess(toolLabel: string, notes: string, details: string, restored: string): string {
  const body = notes !== "" ? notes : restored;
  return details !== "" ? `${toolLabel}: ${body} (${details})` : `${toolLabel}: ${body}`;
}

const ko: LocaleMessages = {
  windowTitle: "Lumetra 코딩도구 설정",
  steps: ["도구 선택", "연결 정보", "적용", "완료"],
  titles: [
    ["연결할 도구를 선택하세요", "이 PC에 설치된 코딩 도구를 찾았어요. 하나를 골라 주세요."],
    ["연결 정보를 입력하세요", 'Lumetra의 "Coding Tools" 페이지에 있는 엔드포인트와 키를 사용하세요.'],
    ["이 설정을 적용할까요?", "기존 설정은 먼저 안전하게 백업해요."],
    ["설정이 완료됐어요 🎉", "코딩 도구를 다시 시작하면 바로 사용할 수 있어요."],
  ],
  stepperLabel: "설정 단계",
  toolGroupLabel: "설정할 도구",
  toolDescriptions: {
    claude: "Claude Code에 Lumetra 연결을 안전하게 추가해요.",
    codex: "CLI와 앱이 이 설정을 함께 써요. 기존 로그인은 그대로 유지돼요.",
    opencode: "Lumetra 연결과 기본 모델을 설정해요.",
  },
  checking: "확인 중…",
  installed: (version) => withVersion("설치됨", version),
  notInstalled: "설치 안 됨",
  surfaceStatus: (status) => surfaceStatus(status, { both: "CLI · 앱", cli: "CLI", app: "앱", none: "설치 안 됨" }),
  cliRequiredForMcp: "MCP 연결은 CLI가 필요합니다.",
  openInstallPage: "설치 페이지 열기 ↗",
  mcpServer: "MCP 서버 연결",
  mcpDescription: "Codex 또는 Claude Code에 Lumetra MCP 도구를 추가해요.",
  mcp: {
    steps: ["MCP 선택", "연결 정보", "적용", "완료"],
    titles: [
      ["MCP 서버를 연결할까요?", "별도의 설정 흐름에서 Lumetra MCP를 구성해요."],
      ["MCP 클라이언트를 선택하세요", "Codex 또는 Claude Code를 고르고 Lumetra 도메인을 입력하세요."],
      ["이 MCP 연결을 적용할까요?", "서버는 사용자 전역에 lumetra라는 이름으로 등록돼요."],
      ["MCP 연결이 완료됐어요 🎉", "코딩 도구를 다시 시작하면 Lumetra 도구를 사용할 수 있어요."],
    ],
    clientGroupLabel: "MCP 클라이언트",
    domainLabel: "Lumetra 도메인",
    domainHelp: "도메인만 입력하면 https://와 /mcp를 자동으로 붙여요.",
    domainPlaceholder: mcpDomainPlaceholder,
    checking: "기존 연결 확인 중…",
    summaryClient: "클라이언트",
    summaryUrl: "MCP URL",
    summaryScope: "범위",
    codexScope: "Codex 전역 사용자 설정",
    claudeScope: "Claude user 범위 · 모든 프로젝트",
    oauthInfo: "Codex 등록 중 브라우저가 열리면 Lumetra 로그인을 완료해 주세요. 최대 10분 동안 기다립니다.",
    claudeInfo: "Claude Code의 user 범위에 등록되어 모든 프로젝트에서 사용할 수 있습니다.",
    existingConnection: "다른 URL의 lumetra 연결이 있어 적용할 때 교체 확인이 필요합니다.",
    existingUnsupported: "기존 lumetra 설정 형식을 확인할 수 없어 자동 교체할 수 없습니다.",
    replaceConfirm: (existingUrl, newUrl) => `기존 lumetra MCP 연결을 교체할까요?\n\n기존: ${existingUrl}\n새 연결: ${newUrl}`,
    connectButton: "MCP 연결",
    connecting: "MCP 연결 중…",
    resultConnection: "MCP 연결",
    resultScope: "범위",
    statusAdded: "새 연결을 등록했습니다.",
    statusExisting: "같은 URL로 이미 연결되어 있습니다.",
    statusReplaced: "기존 연결을 새 URL로 교체했습니다.",
    errors: {
      MCP_ENDPOINT_REQUIRED: "Lumetra 도메인을 입력해 주세요.",
      MCP_INVALID_URL: "올바른 Lumetra 도메인 또는 URL을 입력해 주세요.",
      MCP_INVALID_SCHEME: "http 또는 https 주소만 사용할 수 있습니다.",
      MCP_URL_CREDENTIALS_NOT_ALLOWED: "URL에 사용자 이름이나 비밀번호를 포함할 수 없습니다.",
      MCP_URL_QUERY_NOT_ALLOWED: "URL에 쿼리 문자열이나 프래그먼트를 포함할 수 없습니다.",
      MCP_URL_PATH_NOT_ALLOWED: "루트 도메인 또는 /mcp 주소만 입력해 주세요.",
      MCP_UNSUPPORTED_CLIENT: "지원하지 않는 MCP 클라이언트입니다.",
      MCP_HOME_NOT_FOUND: "사용자 홈 디렉터리를 찾을 수 없습니다.",
      MCP_CONFIG_READ_FAILED: "기존 MCP 설정을 읽지 못했습니다.",
      MCP_CONFIG_PARSE_FAILED: "기존 MCP 설정 파일 형식을 확인해 주세요.",
    },
    genericError: "MCP 연결을 처리하지 못했습니다. 기존 설정을 확인한 뒤 다시 시도해 주세요.",
  },
  restoreTitle:
    "Lumetra 활성 설정과 관련 환경변수를 초기화해 코딩 도구의 오피셜 로그인을 사용하도록 복원합니다. plugin과 MCP 설정은 유지합니다",
  restoring: "복원 중…",
  restoreButton: "오피셜 설정으로 복원",
  restoreDialogTitle: "오피셜 설정으로 복원할 도구를 선택하세요",
  restoreDialogDescription: "설치된 도구 중 Lumetra 활성 설정을 초기화할 대상을 선택하세요.",
  restoreDialogGroupLabel: "복원할 코딩 도구",
  restoreDialogWarning:
    "선택한 도구의 Lumetra 활성 설정과 관련 환경변수를 도구별 복원 범위에 따라 초기화합니다. 기존 공식 로그인, plugin, MCP 설정은 유지됩니다.",
  restoreDialogUnavailable: "설치되지 않은 도구는 복원할 수 없습니다.",
  restoreDialogNoInstalled: "복원할 수 있는 설치된 코딩 도구를 찾지 못했습니다.",
  restoreCancel: "취소",
  restoreSubmit: "오피셜 설정으로 복원",
  restoreRemovedEnv: (names) => `환경변수 ${names} 제거`,
  restoreConfig: "오피셜 설정으로 전환",
  restored: "복원했습니다.",
  restoreSuccess: (toolLabel, notes, details) => restoreSuccess(toolLabel, notes, details, ko.restored),
  restoreFailed: (error) => `복원 실패: ${error}`,
  next: "다음 →",
  previous: "← 이전",
  endpointLabel: "엔드포인트 URL",
  endpointHelp: "/v1 은 붙여도, 안 붙여도 알아서 처리해요.",
  apiKeyLabel: "API 키",
  apiKeyToggle: (shown) => (shown ? "API 키 숨기기" : "API 키 보기"),
  codexAuthLabel: "ChatGPT 계정 로그인 사용",
  codexAuthHelp: "Codex의 기존 OpenAI 로그인 인증을 Lumetra provider 요청에 함께 사용합니다.",
  modelLabel: "모델",
  modelPlaceholder: "위 버튼으로 사용 가능한 모델을 불러와 선택하세요",
  modelsFound: (count) => `chat 타입 모델 ${count}개를 가져왔어요. 목록에서 골라 주세요.`,
  verifyHint: "현재 API 키로 사용할 수 있는 chat 모델을 불러와요.",
  verifying: "확인 중…",
  verifyButton: "연결 테스트 · 모델 불러오기",
  verifyFailed: "연결을 확인하지 못했습니다. 잠시 후 다시 시도해 주세요.",
  summaryTool: "도구",
  summaryEndpoint: "엔드포인트",
  summaryModel: "모델",
  summaryApiKey: "API 키",
  summaryCodexAuth: "ChatGPT 계정 로그인",
  codexAuthEnabled: "사용",
  codexAuthDisabled: "사용 안 함",
  backupInfoBefore: "기존 설정 파일은 ",
  backupInfoAfter:
    "으로 백업하고, Lumetra 전용 설정 슬롯을 병합해요. API 키는 각 도구가 읽는 설정 파일과 재입력용 OS 자격증명 저장소에 함께 저장됩니다. Unix에서는 설정 파일과 백업을 사용자 전용 권한으로 보호하고, Windows에서는 사용자 프로필 권한을 따릅니다.",
  applying: "적용 중…",
  applyButton: "설정 적용",
  applyFailed: "설정을 적용하지 못했습니다. 기존 설정을 확인한 뒤 다시 시도해 주세요.",
  resultEnvironment: "환경변수 등록",
  resultTarget: (target) => `대상 · ${target}`,
  resultConfig: "설정 파일",
  resultClaudeModels: (count) => `Claude Code 모델 목록 · ${count}개 모델`,
  resultCatalog: (count) => `Codex 모델 카탈로그 · ${count}개 모델`,
  catalogDefaultContext: (count) =>
    `${count}개 모델의 컨텍스트 한도를 확인할 수 없어 32,768 토큰 기본값을 사용했습니다. 실제 모델 지원 범위에 맞게 카탈로그를 조정할 수 있습니다.`,
  resultBackup: (path) => `백업 · ${path}`,
  resultInfo: "안내",
  configureAnother: "다른 도구 설정하기",
  languageLabel: "언어",
  korean: "한국어",
  english: "English",
  homepageLabel: "Lumetra 홈페이지",
  homepageTitle: "기본 브라우저에서 Lumetra 홈페이지를 엽니다.",
  versionLabel: (version) => `버전 ${version}`,
  updateAvailable: (version) => `새 버전 v${version}`,
  updateAvailableTitle: "새 버전의 다운로드 페이지를 엽니다.",
};

const en: LocaleMessages = {
  windowTitle: "Lumetra Coding Tool Setup",
  steps: ["Choose tool", "Connection", "Apply", "Done"],
  titles: [
    ["Choose a tool to connect", "We found the coding tools installed on this PC. Choose one."],
    ["Enter connection details", 'Use the endpoint and key from Lumetra\'s "Coding Tools" page.'],
    ["Apply these settings?", "We will safely back up your existing settings first."],
    ["Setup is complete 🎉", "Restart the coding tool to start using it."],
  ],
  stepperLabel: "Setup steps",
  toolGroupLabel: "Tool to configure",
  toolDescriptions: {
    claude: "Safely add a Lumetra connection to Claude Code.",
    codex: "The CLI and app share this config. Your existing login stays intact.",
    opencode: "Configure the Lumetra connection and default model.",
  },
  checking: "Checking…",
  installed: (version) => withVersion("Installed", version),
  notInstalled: "Not installed",
  surfaceStatus: (status) => surfaceStatus(status, { both: "CLI · App", cli: "CLI", app: "App", none: "Not installed" }),
  cliRequiredForMcp: "MCP connections require the CLI.",
  openInstallPage: "Open install page ↗",
  mcpServer: "Connect MCP Server",
  mcpDescription: "Add Lumetra MCP tools to Codex or Claude Code.",
  mcp: {
    steps: ["Choose MCP", "Connection", "Apply", "Done"],
    titles: [
      ["Connect an MCP server?", "Configure Lumetra MCP in a separate setup flow."],
      ["Choose an MCP client", "Select Codex or Claude Code and enter the Lumetra domain."],
      ["Apply this MCP connection?", "The server is registered globally for the user as lumetra."],
      ["MCP connection is complete 🎉", "Restart the coding tool to use Lumetra tools."],
    ],
    clientGroupLabel: "MCP client",
    domainLabel: "Lumetra domain",
    domainHelp: "Enter only the domain and we will add https:// and /mcp automatically.",
    domainPlaceholder: mcpDomainPlaceholder,
    checking: "Checking existing connection…",
    summaryClient: "Client",
    summaryUrl: "MCP URL",
    summaryScope: "Scope",
    codexScope: "Codex global user configuration",
    claudeScope: "Claude user scope · all projects",
    oauthInfo: "If a browser opens during Codex registration, complete the Lumetra login. The app waits for up to 10 minutes.",
    claudeInfo: "The server is registered in Claude Code's user scope and is available in every project.",
    existingConnection: "A lumetra connection with another URL exists and requires confirmation before replacement.",
    existingUnsupported: "The existing lumetra configuration has an unsupported format and cannot be replaced automatically.",
    replaceConfirm: (existingUrl, newUrl) =>
      `Replace the existing lumetra MCP connection?\n\nExisting: ${existingUrl}\nNew: ${newUrl}`,
    connectButton: "Connect MCP",
    connecting: "Connecting MCP…",
    resultConnection: "MCP connection",
    resultScope: "Scope",
    statusAdded: "Registered a new connection.",
    statusExisting: "The same URL is already connected.",
    statusReplaced: "Replaced the existing connection with the new URL.",
    errors: {
      MCP_ENDPOINT_REQUIRED: "Enter the Lumetra domain.",
      MCP_INVALID_URL: "Enter a valid Lumetra domain or URL.",
      MCP_INVALID_SCHEME: "Only http or https URLs are supported.",
      MCP_URL_CREDENTIALS_NOT_ALLOWED: "Do not include a username or password in the URL.",
      MCP_URL_QUERY_NOT_ALLOWED: "Do not include a query string or fragment in the URL.",
      MCP_URL_PATH_NOT_ALLOWED: "Enter the root domain or the /mcp URL.",
      MCP_UNSUPPORTED_CLIENT: "This MCP client is not supported.",
      MCP_HOME_NOT_FOUND: "Could not find the user home directory.",
      MCP_CONFIG_READ_FAILED: "Could not read the existing MCP configuration.",
      MCP_CONFIG_PARSE_FAILED: "Check the format of the existing MCP configuration file.",
    },
    genericError: "Could not process the MCP connection. Check the existing settings and try again.",
  },
  restoreTitle:
    "Resets active Lumetra settings and related environment variables so the coding tool uses its official login. Plugin and MCP settings are preserved.",
  restoring: "Restoring…",
  restoreButton: "Restore official settings",
  restoreDialogTitle: "Choose a tool to restore to official settings",
  restoreDialogDescription: "Select an installed tool whose active Lumetra settings should be reset.",
  restoreDialogGroupLabel: "Coding tool to restore",
  restoreDialogWarning:
    "The selected tool's active Lumetra settings and related environment variables will be reset according to that tool's restore scope. Existing official logins, plugins, and MCP settings are preserved.",
  restoreDialogUnavailable: "Tools that are not installed cannot be restored.",
  restoreDialogNoInstalled: "No installed coding tools are available to restore.",
  restoreCancel: "Cancel",
  restoreSubmit: "Restore official settings",
  restoreRemovedEnv: (names) => `Removed environment variables: ${names}`,
  restoreConfig: "Switched to official settings",
  restored: "Restored.",
  restoreSuccess: (toolLabel, notes, details) => restoreSuccess(toolLabel, notes, details, en.restored),
  restoreFailed: (error) => `Restore failed: ${error}`,
  next: "Next →",
  previous: "← Back",
  endpointLabel: "Endpoint URL",
  endpointHelp: "/v1 is handled automatically whether you include it or not.",
  apiKeyLabel: "API key",
  apiKeyToggle: (shown) => (shown ? "Hide API key" : "Show API key"),
  codexAuthLabel: "Use ChatGPT account login",
  codexAuthHelp: "Also use Codex's existing OpenAI sign-in for Lumetra provider requests.",
  modelLabel: "Model",
  modelPlaceholder: "Use the button above to choose from available models",
  modelsFound: (count) =>
    count === 1 ? "Found 1 chat model. Pick it from the list." : `Found ${count} chat models. Pick one from the list.`,
  verifyHint: "Fetch chat models available for the current API key.",
  verifying: "Testing…",
  verifyButton: "Test connection · Fetch models",
  verifyFailed: "Could not test the connection. Try again in a moment.",
  summaryTool: "Tool",
  summaryEndpoint: "Endpoint",
  summaryModel: "Model",
  summaryApiKey: "API key",
  summaryCodexAuth: "ChatGPT account login",
  codexAuthEnabled: "Enabled",
  codexAuthDisabled: "Disabled",
  backupInfoBefore: "The existing configuration file is backed up as ",
  backupInfoAfter:
    ", then the Lumetra-specific configuration is merged in. The API key is stored both in the configuration file used by the tool and in the OS credential store for reuse. On Unix, configuration files and backups are protected with user-only permissions. On Windows, your user profile permissions apply.",
  applying: "Applying…",
  applyButton: "Apply settings",
  applyFailed: "Could not apply the settings. Check the existing configuration and try again.",
  resultEnvironment: "Environment variables",
  resultTarget: (target) => `Target · ${target}`,
  resultConfig: "Configuration file",
  resultClaudeModels: (count) => `Claude Code model picker · ${count} models`,
  resultCatalog: (count) => `Codex model catalog · ${count} models`,
  catalogDefaultContext: (count) =>
    `Context limits were unavailable for ${count} models. A default of 32,768 tokens was used. You can adjust the catalog to match the actual model capabilities.`,
  resultBackup: (path) => `Backup · ${path}`,
  resultInfo: "Information",
  configureAnother: "Configure another tool",
  languageLabel: "Language",
  korean: "한국어",
  english: "English",
  homepageLabel: "Lumetra homepage",
  homepageTitle: "Open the Lumetra homepage in your default browser.",
  versionLabel: (version) => `Version ${version}`,
  updateAvailable: (version) => `New version v${version}`,
  updateAvailableTitle: "Open the download page for the new version.",
};

export const localeMessages: Readonly<Record<Locale, LocaleMessages>> = { ko, en };
