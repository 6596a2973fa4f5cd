#include "config/own_writes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sha256.hpp"

namespace lumetra::config {
namespace {

// The remembered digests are the digests: for texts digested again, for more texts than are
// remembered, for texts too large to be remembered, and for texts that differ in one byte only.
TEST(TextDigest, IsTheSha256OfTheTextWhateverIsRemembered)
{
    std::vector<std::string> texts { "", "sk-0", "sk-1", std::string(64 * 1024, 'a'), std::string(64 * 1024 + 1, 'a') };
    for (int index = 0; index < 20; ++index)
        texts.push_back("{\"key\": \"sk-" + std::to_string(index) + "\"}");
    for (int round = 0; round < 3; ++round) {
        for (auto const& text : texts)
            EXPECT_EQ(text_digest(text), platform::sha256_hex(text)) << text.substr(0, 20) << " in round " << round;
    }
}

} // namespace
} // namespace lumetra::config
