#pragma once

// The layout-preserving TOML editor: TOML 1.0 reading, a document that keeps every byte of its text,
// and the edits the configuration writers need.
//
//   auto document = toml::parse(text);            // Result<Document>, "line:column: message" on failure
//   document->kind({"model_providers"});          // Table, ImplicitTable, InlineTable, ...
//   document->set({"model"}, toml::Value("gpt")); // keeps the key's place and the comments above it
//   toml::print(*document);                       // the text, byte for byte where nothing changed

#include "formats/toml/document.hpp"
#include "formats/toml/value.hpp"
