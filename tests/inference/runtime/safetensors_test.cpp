// The loader takes downloaded files: each kind of damage is a clear WeightError, never a crash.
#include <gtest/gtest.h>

#include <cstring>

#include "inference/runtime/linear.h"
#include "inference/runtime/safetensors.h"
#include "support/test_paths.h"

namespace orvallo::runtime {
namespace {

using orvallo::testing::TempDir;
using orvallo::testing::writeFile;

std::string withHeader(const std::string& header, const std::string& data, int64_t length = -1) {
  std::string file(8, '\0');
  const uint64_t n = length < 0 ? header.size() : static_cast<uint64_t>(length);
  std::memcpy(file.data(), &n, 8);
  return file + header + data;
}

std::string floatsFile() {
  const float values[] = {1.5f, -2.0f, 3.25f, 0.5f, 7.0f, 8.0f};
  const uint16_t bf16[] = {0x3FC0, 0xC000};  // 1.5, -2
  const uint16_t f16[] = {0x3E00, 0xC000};   // 1.5, -2
  std::string data(reinterpret_cast<const char*>(values), sizeof values);
  data.append(reinterpret_cast<const char*>(bf16), sizeof bf16);
  data.append(reinterpret_cast<const char*>(f16), sizeof f16);
  return withHeader(
      R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2,3],"data_offsets":[0,24]},)"
      R"("b":{"dtype":"BF16","shape":[2],"data_offsets":[24,28]},)"
      R"("c":{"dtype":"F16","shape":[1,2],"data_offsets":[28,32]}})",
      data);
}

TEST(WeightsTest, ReadsEveryFloatTypeAsFloats) {
  const Weights w = Weights::fromBuffer(floatsFile());
  EXPECT_EQ(w.names(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(w.floats("a", {2, 3}), (std::vector<float>{1.5f, -2.0f, 3.25f, 0.5f, 7.0f, 8.0f}));
  EXPECT_EQ(w.floats("b", {2}), (std::vector<float>{1.5f, -2.0f}));
  const FloatTensor c = w.floats("c");
  EXPECT_EQ(c.shape, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(c.data, (std::vector<float>{1.5f, -2.0f}));
}

struct BadFile {
  const char* what;
  std::string bytes;
  const char* tensor;   // the name the error must carry, or ""
  const char* message;  // a part of the message
};

void PrintTo(const BadFile& bad, std::ostream* out) {
  *out << bad.what;
}

class MalformedFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(MalformedFile, IsAClearError) {
  const BadFile& bad = GetParam();
  TempDir dir;
  writeFile(dir / "model.safetensors", bad.bytes);
  try {
    Weights::open(dir.path());
    FAIL() << "no error";
  } catch (const WeightError& e) {
    EXPECT_EQ(e.tensor(), bad.tensor);
    EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedFile,
    ::testing::Values(
        BadFile{"too_short", "abc", "", "too short"},
        BadFile{"header_past_end", withHeader("{}", "", 1000), "", "exceeds the file"},
        BadFile{"huge_header_length", withHeader("{}", "", int64_t{1} << 62), "",
                "exceeds the file"},
        BadFile{"not_json", withHeader("{\"a\": [1,", ""), "", "malformed safetensors header"},
        BadFile{"not_an_object", withHeader("[1, 2]", ""), "", "not an object"},
        BadFile{"unknown_dtype",
                withHeader(R"({"w":{"dtype":"F8","shape":[1],"data_offsets":[0,1]}})", "x"), "w",
                "unknown dtype"},
        BadFile{
            "offsets_past_end",
            withHeader(R"({"w":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", "12345678"),
            "w", "outside the file"},
        BadFile{"offsets_reversed",
                withHeader(R"({"w":{"dtype":"F32","shape":[1],"data_offsets":[4,0]}})", "12345678"),
                "w", "outside the file"},
        BadFile{"size_disagrees_with_shape",
                withHeader(R"({"w":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", "12345678"),
                "w", "needs 12"},
        BadFile{"negative_dimension",
                withHeader(R"({"w":{"dtype":"F32","shape":[-1],"data_offsets":[0,4]}})", "1234"),
                "w", "not a size"},
        BadFile{"overflowing_shape",
                withHeader(
                    R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,4]}})",
                    "1234"),
                "w", "too large"},
        BadFile{"missing_offsets", withHeader(R"({"w":{"dtype":"F32","shape":[1]}})", "1234"), "w",
                "data_offsets"},
        BadFile{"overlapping_tensors",
                withHeader(R"({"v":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                           R"("w":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})",
                           "12345678"),
                "w", "shares bytes with \"v\""}),
    [](const auto& c) { return std::string(c.param.what); });

TEST(WeightsTest, MissingFileOrTensorIsNamed) {
  TempDir dir;
  EXPECT_THROW(Weights::open(dir.path()), WeightError);
  const Weights w = Weights::fromBuffer(floatsFile());
  try {
    w.tensor("model.norm.weight");
    FAIL() << "no error";
  } catch (const WeightError& e) {
    EXPECT_EQ(e.tensor(), "model.norm.weight");
    EXPECT_NE(std::string(e.what()).find("model.norm.weight"), std::string::npos);
  }
}

TEST(WeightsTest, WrongDtypeOrShapeIsNamed) {
  const Weights w = Weights::fromBuffer(floatsFile());
  const int64_t shape[] = {3, 2};
  EXPECT_THROW(w.tensor("a", DType::F32, shape), WeightError);
  EXPECT_THROW(w.tensor("a", DType::BF16, std::vector<int64_t>{2, 3}), WeightError);
  EXPECT_THROW(w.floats("a", {6}), WeightError);
  try {
    WeightMatrix::load(w, "a", 3, 2);  // "a.weight" does not exist
    FAIL() << "no error";
  } catch (const WeightError& e) {
    EXPECT_EQ(e.tensor(), "a.weight");
  }
}

TEST(WeightsTest, QuantizedLayerChecksItsParts) {
  // A U32 weight of [2, 4] holds a 2 x 32 matrix at 4 bits; scales of [2, 1] mean group 32.
  const std::string codes(32, '\x11'), params(4 * 2, '\0');
  auto file = [&](const std::string& scalesShape, const char* biasesType) {
    return withHeader(R"({"l.weight":{"dtype":"U32","shape":[2,4],"data_offsets":[0,32]},)"
                      R"("l.scales":{"dtype":"F32","shape":)" +
                          scalesShape +
                          R"(,"data_offsets":[32,40]},)"
                          R"("l.biases":{"dtype":")" +
                          biasesType + R"(","shape":)" + scalesShape +
                          R"(,"data_offsets":[40,48]}})",
                      codes + params + params);
  };
  EXPECT_NO_THROW(WeightMatrix::load(Weights::fromBuffer(file("[2,1]", "F32")), "l", 2, 32));
  EXPECT_THROW(WeightMatrix::load(Weights::fromBuffer(file("[2,1]", "F32")), "l", 2, 64),
               WeightError);  // 2 x 64 would be 2-bit codes
  EXPECT_THROW(WeightMatrix::load(Weights::fromBuffer(file("[1,2]", "F32")), "l", 2, 32),
               WeightError);
  try {
    WeightMatrix::load(Weights::fromBuffer(file("[2,1]", "I32")), "l", 2, 32);
    FAIL() << "no error";
  } catch (const WeightError& e) {
    EXPECT_EQ(e.tensor(), "l.biases");
  }
}

TEST(WeightsTest, ShardedFolderAndItsIndex) {
  TempDir dir;
  writeFile(dir / "one.safetensors",
            withHeader(R"({"x":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})",
                       std::string("\0\0\x80\x3f", 4)));
  writeFile(dir / "two.safetensors",
            withHeader(R"({"y":{"dtype":"F32","shape":[1],"data_offsets":[0,4]}})",
                       std::string("\0\0\0\x40", 4)));
  writeFile(dir / "model.safetensors.index.json",
            R"({"metadata":{},"weight_map":{"x":"one.safetensors","y":"two.safetensors"}})");
  const Weights w = Weights::open(dir.path());
  EXPECT_EQ(w.floats("x", {1}), std::vector<float>{1.0f});
  EXPECT_EQ(w.floats("y", {1}), std::vector<float>{2.0f});

  // The index is a download too: it may not lead outside the folder.
  writeFile(dir / "model.safetensors.index.json", R"({"weight_map":{"x":"../one.safetensors"}})");
  EXPECT_THROW(Weights::open(dir.path()), WeightError);
  writeFile(dir / "model.safetensors.index.json", R"({"weight_map":{"z":"one.safetensors"}})");
  try {
    Weights::open(dir.path());
    FAIL() << "no error";
  } catch (const WeightError& e) {
    EXPECT_EQ(e.tensor(), "z");
  }
  writeFile(dir / "model.safetensors.index.json", R"({"weight_map":{"x":"three.safetensors"}})");
  EXPECT_THROW(Weights::open(dir.path()), WeightError);
  writeFile(dir / "model.safetensors.index.json", "{not json");
  EXPECT_THROW(Weights::open(dir.path()), WeightError);
}

}  // namespace
}  // namespace orvallo::runtime
