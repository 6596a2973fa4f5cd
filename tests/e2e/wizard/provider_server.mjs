// A provider on 127.0.0.1 with the two model endpoints of a LiteLLM-style gateway: the model list
// (bearer key) and the model information (key in x-litellm-api-key). Prints its port, then serves
// until it is stopped.
import { createServer } from "node:http";

const key = process.argv[2];
const models = ["claude-sonnet-4-5", "gpt-5", "qwen3-coder", "text-embedding-3"];
const info = [
  { model_name: "claude-sonnet-4-5", model_info: { mode: "chat", max_input_tokens: 200000, supports_reasoning: true } },
  { model_name: "gpt-5", model_info: { mode: "chat", max_input_tokens: 272000, supports_reasoning: true } },
  { model_name: "qwen3-coder", model_info: { mode: "chat" } },
  { model_name: "text-embedding-3", model_info: { mode: "embedding" } },
];

const server = createServer((request, response) => {
  const url = new URL(request.url, "http://127.0.0.1");
  const send = (status, body) => {
    response.writeHead(status, { "content-type": "application/json" });
    response.end(JSON.stringify(body));
  };
  if (request.method === "GET" && url.pathname === "/v1/models") {
    if (request.headers.authorization !== `Bearer ${key}`) return send(401, { error: "unauthorized" });
    return send(200, { object: "list", data: models.map((id) => ({ id, object: "model" })) });
  }
  if (request.method === "GET" && url.pathname === "/v1/model/info") {
    if (request.headers["x-litellm-api-key"] !== key) return send(401, { error: "unauthorized" });
    return send(200, { data: info });
  }
  return send(404, { error: "not found" });
});
server.listen(0, "127.0.0.1", () => process.stdout.write(`${server.address().port}\n`));
