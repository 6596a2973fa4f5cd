#pragma once

// The provider's answers for a list of generated chat models, shared by the apply benchmarks: the
// model list and the model information, every model with its limits, half of them reasoning.

#include <string>

#include <fmt/format.h>

namespace lumetra::bench {

inline std::string model_id(int index)
{
    return fmt::format("provider/model-{:04}", index);
}

inline std::string model_list(int models)
{
    std::string out = R"({"object":"list","data":[)";
    for (int index = 0; index < models; ++index)
        out += fmt::format(
            R"({}{{"id":"{}","object":"model","owned_by":"lumetra"}})", index ? "," : "", model_id(index));
    return out + "]}";
}

inline std::string model_info(int models)
{
    std::string out = R"({"data":[)";
    for (int index = 0; index < models; ++index)
        out += fmt::format(R"({}{{"model_name":"{}","model_info":{{"mode":"chat","supports_reasoning":{},)"
                           R"("max_input_tokens":{},"max_output_tokens":{},"input_cost_per_token":{}e-7}}}})",
            index ? "," : "", model_id(index), index % 2 ? "true" : "false", 128000 + index, 8192 + index % 64,
            1 + index % 9);
    return out + "]}";
}

} // namespace lumetra::bench
