#include "config/private_record.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/file_fixture.hpp"
#include "support/scratch_environment.hpp"

namespace lumetra::config {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing_support::read_file;
using testing_support::ScratchFolder;
using testing_support::write_bytes;

constexpr RecordShape SHAPE {
    .name = "test record",
    .version = 1,
    .max_bytes = 4096,
    .entries = "files",
    .max_entries = 2,
};

ordered_json record_of(std::uint64_t version, ordered_json files)
{
    ordered_json record = ordered_json::object();
    record["version"] = version;
    record["files"] = std::move(files);
    return record;
}

ordered_json nested(int depth)
{
    ordered_json value = "deepest";
    for (int level = 0; level < depth; ++level)
        value = ordered_json::array({ std::move(value) });
    return value;
}

struct WrittenCase {
    std::string_view name;
    ordered_json record;
    // What someone else puts in the file after the write, if anyone does.
    std::optional<std::string> replaced_by;
    // The failure the read says, or nothing when it reads the file back.
    std::optional<std::string> failure;
};

class WrittenRecord : public testing::TestWithParam<WrittenCase> { };

// A record written in a shape reads back, and only the bytes written are taken without a check: a
// record whose value is not of the shape, and other bytes put in its place, are checked as any file.
TEST_P(WrittenRecord, ReadsBackOnlyWhatPassesItsShape)
{
    auto const& [name, record, replaced_by, failure] = GetParam();
    ScratchFolder folder;
    fs::path const path = folder / "record.json";
    auto& fs = platform::file_system();
    auto written = write_private_record(path, record, fs, nullptr, &SHAPE);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read_file(path), *written);
    if (replaced_by)
        write_bytes(path, *replaced_by);

    auto read = read_private_record_text(path, SHAPE, fs);
    if (failure) {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), *failure);
        return;
    }
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(*read);
    EXPECT_EQ(**read, read_file(path));
}

INSTANTIATE_TEST_SUITE_P(Cases, WrittenRecord,
    testing::Values(WrittenCase { "of_the_shape", record_of(1, { { "a", { "x" } } }), std::nullopt, std::nullopt },
        WrittenCase {
            "other_version", record_of(2, ordered_json::object()), std::nullopt, "test record is not of version 1" },
        WrittenCase { "too_many_entries", record_of(1, { { "a", 1 }, { "b", 2 }, { "c", 3 } }), std::nullopt,
            "test record holds more than 2 entries" },
        WrittenCase { "too_deep", record_of(1, { { "a", nested(15) } }), std::nullopt,
            "test record is not JSON: nested too deep" },
        WrittenCase { "too_large", record_of(1, { { "a", std::string(5000, 'x') } }), std::nullopt,
            "test record is larger than 4096 bytes" },
        WrittenCase { "replaced_by_another_version", record_of(1, ordered_json::object()),
            R"({"version": 2, "files": {}})", "test record is not of version 1" },
        WrittenCase { "replaced_by_a_repeated_key", record_of(1, ordered_json::object()),
            R"({"version": 1, "files": {}, "files": {}})", "test record is not JSON: repeated key files" },
        WrittenCase { "replaced_by_another_record", record_of(1, ordered_json::object()),
            R"({"version": 1, "files": {"b": []}})", std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace
} // namespace lumetra::config
