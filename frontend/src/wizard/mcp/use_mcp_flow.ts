import { useCallback, useState } from "react";
import {
  connectMcp,
  inspectMcpConnection,
  type AppSettings,
  type DetectedTool,
  type McpConnectionStatus,
  type McpConnectResult,
} from "../../api/commands";
import { usePageTexts } from "../../app/page_texts";
import { toolCatalog, type McpClientId } from "../../constants";
import { clientWithCli, isMcpClientId } from "./mcp_clients";
import { mcpErrorMessage } from "./mcp_error";
import { useCommand } from "../shared/use_command";
import { STEP, type Guard, type StepIndex } from "../shared/wizard_types";

// The MCP flow: the client and the service's domain, the inspection of the existing entry and
// the connection. Both commands report into the one error line the flow shows.
export function useMcpFlow(guard: Guard, detectedTools: DetectedTool[] | null, goToStep: (step: StepIndex) => void) {
  const { locale, t } = usePageTexts();
  const [chosenClient, setMcpClient] = useState<McpClientId>("claude");
  const mcpClient = clientWithCli(detectedTools, chosenClient);
  const [mcpDomain, setMcpDomain] = useState("");
  const errorLine = useState<string | null>(null);
  const inspection = useCommand<McpConnectionStatus>(errorLine);
  const connection = useCommand<McpConnectResult>(errorLine);
  const [mcpError] = errorLine;

  const loadSettings = useCallback((settings: AppSettings) => {
    if (isMcpClientId(settings.mcpTool)) setMcpClient(settings.mcpTool);
    if (settings.mcpEndpoint) setMcpDomain(settings.mcpEndpoint);
  }, []);

  const describeFailure = (failure: unknown) => mcpErrorMessage(failure, t);

  const inspect = () => {
    const client = mcpClient;
    return inspection.run(
      async () => {
        const answer = await inspectMcpConnection(client, mcpDomain.trim());
        // Without its program the client cannot be registered: the step's error, not an answer.
        if (!answer.installed) throw new Error(`${toolCatalog[client].label}: ${t.cliRequiredForMcp}`);
        return answer;
      },
      describeFailure,
      { answered: () => goToStep(STEP.REVIEW) },
    );
  };

  const connect = async () => {
    const status = inspection.answer;
    if (!status || status.state === "unsupported") return;
    const replace = status.state === "different";
    if (replace && status.existingUrl) {
      if (!window.confirm(t.mcp.replaceConfirm(status.existingUrl, status.normalizedUrl))) return;
    }
    const client = mcpClient;
    await connection.run(
      () =>
        guard.run(client, "mcp", () => connectMcp({ client, endpoint: status.normalizedUrl, replaceExisting: replace }, locale)),
      describeFailure,
      { answered: () => goToStep(STEP.DONE) },
    );
  };

  return {
    mcpClient,
    mcpDomain,
    mcpError,
    inspection,
    connection,
    loadSettings,
    // A new client or domain makes the last inspection and its error stale.
    chooseClient: (client: McpClientId) => (setMcpClient(client), inspection.clear()),
    editDomain: (text: string) => (setMcpDomain(text), inspection.clear()),
    inspect,
    connect,
    configureAnother: () => {
      goToStep(STEP.CHOOSE);
      inspection.clear();
      connection.clear();
    },
  };
}

export type McpFlow = ReturnType<typeof useMcpFlow>;
