import { useCallback, useRef, useState } from "react";
import {
  applySetup,
  verifyEndpoint,
  type AppSettings,
  type SetupInput,
  type SetupResult,
  type VerifyResult,
} from "../../api/commands";
import { usePageTexts } from "../../app/page_texts";
import { isToolId, type ToolId } from "../../constants";
import { ModelRequestGuard, pickModel } from "./model_choice";
import { failureOr, useCommand } from "../shared/use_command";
import { STEP, type Guard, type StepIndex } from "../shared/wizard_types";

// The provider flow: the tool, the connection fields, the verification with its model list, and
// the apply. `goToStep` moves the wizard when the apply has answered.
export function useProviderFlow(guard: Guard, goToStep: (step: StepIndex) => void) {
  const { locale, t } = usePageTexts();
  const [selectedTool, setSelectedTool] = useState<ToolId>("claude");
  const [endpointInput, setEndpointInput] = useState("");
  const [apiKeyInput, setApiKeyInput] = useState("");
  const [showApiKey, setShowApiKey] = useState(false);
  const [modelInput, setModelInput] = useState("");
  const [modelsByTool, setModelsByTool] = useState<Record<string, string>>({});
  const [requiresOpenaiAuth, setRequiresOpenaiAuth] = useState(true);
  const [modelOptions, setModelOptions] = useState<string[]>([]);
  const guardRef = useRef<ModelRequestGuard | null>(null);
  if (guardRef.current === null) guardRef.current = new ModelRequestGuard();
  const modelRequestGuard = guardRef.current;
  const verification = useCommand<VerifyResult>();
  const apply = useCommand<SetupResult>();

  // The saved key and inputs of the last run, when the start-up loads answer.
  const loadKey = useCallback((key: unknown) => {
    if (typeof key === "string" && key !== "") setApiKeyInput(key);
  }, []);
  const loadSettings = useCallback((settings: AppSettings) => {
    const tool = isToolId(settings.tool) ? settings.tool : null;
    const models: Record<string, string> = { ...(settings.models ?? {}) };
    const savedModel = settings.model ?? "";
    if (tool && savedModel !== "" && !models[tool]) models[tool] = savedModel;
    setModelsByTool(models);
    if (tool) {
      setSelectedTool(tool);
      setModelInput(models[tool] ?? savedModel);
    }
    if (settings.endpoint) setEndpointInput(settings.endpoint);
    if (typeof settings.requiresOpenaiAuth === "boolean") setRequiresOpenaiAuth(settings.requiresOpenaiAuth);
  }, []);

  const selectTool = (tool: ToolId) => {
    const same = tool === selectedTool;
    setSelectedTool(tool);
    setModelInput(pickModel(tool, modelOptions, modelsByTool[tool], same ? modelInput : undefined));
  };

  const resetVerification = () => {
    modelRequestGuard.invalidate();
    verification.reset();
    setModelOptions([]);
  };

  const runVerification = () => {
    const generation = modelRequestGuard.begin();
    // The model is picked against the tool and saved models as they stood when the run began.
    const tool = selectedTool;
    const saved = modelsByTool[tool];
    const current = modelInput;
    return verification.run(
      async () => {
        setModelOptions([]);
        let answer: VerifyResult;
        try {
          answer = await verifyEndpoint(endpointInput.trim(), apiKeyInput.trim(), locale);
        } catch (failure) {
          answer = { ok: false, status: null, detail: failureOr(t.verifyFailed)(failure), models: [] };
        }
        const models = answer.ok && Array.isArray(answer.models) ? answer.models : [];
        if (!modelRequestGuard.accept(generation, models)) return undefined;
        setModelOptions(models);
        if (models.length > 0) setModelInput(pickModel(tool, models, saved, current));
        return answer;
      },
      // A failed request is an answer too (above): the verification keeps no error of its own.
      () => null,
      { stillCurrent: () => modelRequestGuard.isCurrent(generation) },
    );
  };

  const runApply = () => {
    const tool = selectedTool;
    const model = modelInput.trim();
    const input: SetupInput = {
      tool,
      endpoint: endpointInput.trim(),
      apiKey: apiKeyInput.trim(),
      model,
      requiresOpenaiAuth,
      ...(tool === "codex" ? { modelIds: modelRequestGuard.models() } : {}),
    };
    return apply.run(() => guard.run(tool, "apply", () => applySetup(input, locale)), failureOr(t.applyFailed), {
      answered: () => {
        setModelsByTool((previous) => ({ ...previous, [tool]: model }));
        goToStep(STEP.DONE);
      },
    });
  };

  // Back to the tool choice for another tool: the inputs and the model list stay.
  const configureAnother = () => {
    goToStep(STEP.CHOOSE);
    apply.clear();
    verification.clear();
  };

  return {
    selectedTool,
    endpointInput,
    apiKeyInput,
    showApiKey,
    modelInput,
    modelOptions,
    requiresOpenaiAuth,
    verification,
    apply,
    loadKey,
    loadSettings,
    selectTool,
    // An edit of the endpoint or the key makes every verification so far stale.
    editEndpoint: (text: string) => (setEndpointInput(text), resetVerification()),
    editApiKey: (text: string) => (setApiKeyInput(text), resetVerification()),
    toggleApiKey: () => setShowApiKey((shown) => !shown),
    setModel: setModelInput,
    setRequiresOpenaiAuth,
    runVerification,
    runApply,
    configureAnother,
  };
}

export type ProviderFlow = ReturnType<typeof useProviderFlow>;
