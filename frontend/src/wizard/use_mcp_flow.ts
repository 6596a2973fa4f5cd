import { useCallback, useState } from "react";
import {
  connectMcp,
  inspectMcpConnection,
  type AppSettings,
  type DetectedTool,
  type McpConnectionStatus,
  type McpConnectResult,
} from "../api/commands";
import { usePageTexts } from "../app/page_texts";
import { toolCatalog, type McpClientId } from "../constants";
import { clientWithCli, isMcpClientId } from "./mcp_clients";
import { mcpErrorMessage } from "./mcp_error";
import { useCommand } from "./use_command";
import { STEP, type Guard, type StepIndex } from "./wizard_types";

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
  const [mcpError, setMcpError] = errorLine;

  const loadSettings = useCallback((settings: AppSettings) => {
    if (isMcpClientId(settings.mcpTool)) setMcpClient(settings.mcpTool);
    if (settings.mcpEndpoint) setMcpDomain(settings.mcpEndpoint);
  }, []);

  const describeFailure = (failure: unknown) => mcpErrorMessage(failure, t);

  const inspect = () => {
    const client = mcpClient;
    return inspection.run(async () => {
      inspection.setAnswer(null);
      const answer = await inspectMcpConnection(client, mcpDomain.trim());
      if (!answer.installed) {
        setMcpError(`${toolCatalog[client].label}: ${t.cliRequiredForMcp}`);
        return;
      }
      inspection.setAnswer(answer);
      goToStep(STEP.REVIEW);
    }, describeFailure);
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
        guard.run(client, "mcp", async () => {
          const result = await connectMcp({ client, endpoint: status.normalizedUrl, replaceExisting: replace }, locale);
          connection.setAnswer(result);
          goToStep(STEP.DONE);
        }),
      describeFailure,
    );
  };

  // A new client or domain makes the last inspection and its error stale.
  const forgetInspection = () => {
    inspection.setAnswer(null);
    setMcpError(null);
  };

  return {
    mcpClient,
    mcpDomain,
    mcpError,
    inspection,
    connection,
    loadSettings,
    chooseClient: (client: McpClientId) => (setMcpClient(client), forgetInspection()),
    editDomain: (text: string) => (setMcpDomain(text), forgetInspection()),
    inspect,
    connect,
    configureAnother: () => {
      goToStep(STEP.CHOOSE);
      forgetInspection();
      connection.setAnswer(null);
    },
  };
}

export type McpFlow = ReturnType<typeof useMcpFlow>;
