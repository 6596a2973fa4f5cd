#include "formats/json5.hpp"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_environment.hpp"

using namespace lumetra;
namespace fs = std::filesystem;

namespace {

// The suite's convention: the extension is the verdict. .json and .json5 must be read, .js (valid
// JavaScript that JSON5 leaves out, such as octal-looking numbers) and .txt must be refused.
enum class Verdict { Accept, Reject };

struct SuiteCase {
    fs::path path;
    Verdict verdict;
};

fs::path suite_root()
{
    return fs::path(LUMETRA_TESTDATA_DIR) / "json5-tests";
}

std::vector<SuiteCase> collect_cases()
{
    std::vector<SuiteCase> cases;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(suite_root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        auto const& path = it->path();
        auto const extension = path.extension().string();
        if (path.filename() == "SOURCE.txt")
            continue;
        if (extension == ".json" || extension == ".json5")
            cases.push_back({ path, Verdict::Accept });
        else if (extension == ".js" || extension == ".txt")
            cases.push_back({ path, Verdict::Reject });
    }
    std::ranges::sort(cases, {}, &SuiteCase::path);
    return cases;
}

using testing_support::read_file;

std::string case_name(testing::TestParamInfo<SuiteCase> const& info)
{
    auto name = fs::relative(info.param.path, suite_root()).string();
    std::ranges::replace_if(
        name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
}

class Json5Suite : public testing::TestWithParam<SuiteCase> { };

TEST_P(Json5Suite, GivesTheVerdictOfTheExtension)
{
    auto const& [path, verdict] = GetParam();
    auto const text = read_file(path);
    auto const result = json5::parse(text);
    if (verdict == Verdict::Accept) {
        EXPECT_TRUE(result) << path << ": " << result.error();
    } else {
        ASSERT_FALSE(result) << path << " was read as " << result->dump();
        // Every refusal says where: "line:column: message".
        EXPECT_THAT(result.error(), testing::MatchesRegex("[0-9]+:[0-9]+: .+"));
    }
}

// The compact tree reads every file of the suite as the value reader does: the same failure, or a
// print byte for byte the value's.
TEST_P(Json5Suite, TheCompactTreeAgreesWithTheValueReader)
{
    auto const text = read_file(GetParam().path);
    auto const value = json5::parse(text);
    auto const tree = json5::parse_tree(text);
    ASSERT_EQ(tree.has_value(), value.has_value()) << (value ? tree.error() : value.error());
    if (!value) {
        EXPECT_EQ(tree.error(), value.error());
        return;
    }
    std::string printed;
    ASSERT_TRUE(json5::print_tree(printed, *tree, 2));
    EXPECT_EQ(printed, value->dump(2));
}

INSTANTIATE_TEST_SUITE_P(Files, Json5Suite, testing::ValuesIn(collect_cases()), case_name);

// Guards against a suite that silently shrank (a moved folder gives zero cases and zero failures),
// and reports the counts.
TEST(Json5SuiteCounts, EveryCaseOfTheSuiteIsDecided)
{
    int accept = 0, accepted = 0, reject = 0, rejected = 0;
    for (auto const& [path, verdict] : collect_cases()) {
        bool const read = json5::parse(read_file(path)).has_value();
        if (verdict == Verdict::Accept) {
            ++accept;
            accepted += read ? 1 : 0;
        } else {
            ++reject;
            rejected += read ? 0 : 1;
        }
    }
    std::cout << "json5-tests: accepted " << accepted << " of " << accept << " valid cases, rejected " << rejected
              << " of " << reject << " invalid cases\n";
    RecordProperty("accepted", accepted);
    RecordProperty("rejected", rejected);
    EXPECT_EQ(accept, 82);
    EXPECT_EQ(reject, 31);
    EXPECT_EQ(accepted, accept);
    EXPECT_EQ(rejected, reject);
}

} // namespace
