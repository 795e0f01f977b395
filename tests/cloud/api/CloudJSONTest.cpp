#include "cloud/api/CloudJSON.h"

#include <gtest/gtest.h>
#include <cmath>
#include <limits>

namespace {

struct ReadCase {
    const char* name;
    const char* left;
    const char* right;
    bool equal;
};

class CloudJSONEquality : public testing::TestWithParam<ReadCase> {};

TEST_P(CloudJSONEquality, ReadValuesCompareByTheirMeaning)
{
    const ReadCase& c = GetParam();
    EXPECT_EQ(CloudJSON::read(c.left) == CloudJSON::read(c.right), c.equal) << c.left << " / " << c.right;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CloudJSONEquality,
    testing::Values(ReadCase{"IntegerAndFraction", "1", "1.0", true}, ReadCase{"IntegerAndExponent", "1", "1e0", true},
                    ReadCase{"MinusZero", "0", "-0.0", true}, ReadCase{"TrueIsNotOne", "true", "1", false},
                    ReadCase{"DigitTextIsNotNumber", "\"1\"", "1", false},
                    ReadCase{"NullMemberKept", "{\"a\":null}", "{}", false},
                    ReadCase{"ObjectOrderFree", "{\"a\":1,\"b\":[true,null]}", "{\"b\":[true,null],\"a\":1}", true},
                    ReadCase{"ArrayOrderMatters", "[1,2]", "[2,1]", false},
                    ReadCase{"ComposedAndDecomposedText", "\"\\u00e9t\\u00e9\"", "\"e\\u0301te\\u0301\"", true},
                    ReadCase{"ComposedAndDecomposedKeys", "{\"\\u00e9\":1}", "{\"e\\u0301\":1}", true},
                    ReadCase{"BeyondTwoToThe53", "9007199254740993", "9007199254740992", true},
                    ReadCase{"NestedDifference", "{\"a\":{\"b\":[1,{\"c\":\"x\"}]}}", "{\"a\":{\"b\":[1,{\"c\":\"y\"}]}}", false}),
    [](const testing::TestParamInfo<ReadCase>& info) { return info.param.name; });

TEST(CloudJSON, ReadsEachCaseInItsOwnKind)
{
    EXPECT_EQ(CloudJSON::read("null").kind(), CloudJSON::Kind::null);
    EXPECT_EQ(CloudJSON::read(" true ").kind(), CloudJSON::Kind::boolean);
    EXPECT_EQ(CloudJSON::read("1.0").kind(), CloudJSON::Kind::number);
    EXPECT_EQ(CloudJSON::read("\"x\"").kind(), CloudJSON::Kind::string);
    EXPECT_EQ(CloudJSON::read("[]").kind(), CloudJSON::Kind::array);
    const CloudJSON object = CloudJSON::read("{\"a\":null}");
    ASSERT_EQ(object.kind(), CloudJSON::Kind::object);
    ASSERT_TRUE(object.objectValue().contains("a"));
    EXPECT_EQ(object.objectValue().value("a").kind(), CloudJSON::Kind::null);
    EXPECT_EQ(CloudJSON::read("9007199254740993").numberValue(), 9007199254740992.0);
}

TEST(CloudJSON, NotANumberEqualsNothing)
{
    const CloudJSON nan = CloudJSON::number(std::nan(""));
    EXPECT_FALSE(nan == nan);
    EXPECT_FALSE(CloudJSON::array({nan}) == CloudJSON::array({nan}));
}

TEST(CloudJSON, WritesCompactWholeNumbersAndRefusesNonFiniteOnes)
{
    EXPECT_EQ(CloudJSON::read("1.0").write(), "1");
    EXPECT_EQ(CloudJSON::read("1e0").write(), "1");
    EXPECT_EQ(CloudJSON::number(2.5).write(), "2.5");
    EXPECT_EQ(CloudJSON::string("a/b").write(), "\"a/b\"");
    EXPECT_EQ(CloudJSON::object({{"port", CloudJSON::number(22)}, {"on", CloudJSON::boolean(true)}}).write(),
              "{\"on\":true,\"port\":22}");
    EXPECT_EQ(CloudJSON::null().write(), "null");

    const double infinity = std::numeric_limits<double>::infinity();
    for (const CloudJSON& value : {CloudJSON::number(infinity), CloudJSON::number(std::nan("")),
                                   CloudJSON::object({{"a", CloudJSON::array({CloudJSON::number(-infinity)})}})}) {
        try {
            value.write();
            ADD_FAILURE() << "a number that is not finite was written";
        } catch (const CloudJSONError& error) {
            EXPECT_EQ(error.kind(), CloudJSONError::Kind::encoding);
        }
    }
}

TEST(CloudJSON, BrokenTextFailsToRead)
{
    for (const char* text : {"", "{", "[1,]", "1 2", "nan", "{\"a\":1e400}", "'x'"}) {
        try {
            CloudJSON::read(text);
            ADD_FAILURE() << "read: " << text;
        } catch (const CloudJSONError& error) {
            EXPECT_EQ(error.kind(), CloudJSONError::Kind::decoding) << text;
        }
    }
}

// A reply nests as deep as the server likes: the reader refuses what is deeper than its bound,
// so the walks over what it gives (comparison, the finite-number check) stay within it.
TEST(CloudJSON, DeepNestingIsBounded)
{
    struct Case {
        const char* name;
        int depth;
        bool read;
    };
    const Case cases[] = {{"at the bound", 1024, true}, {"one past it", 1025, false}, {"a hundred thousand", 100000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray arrays = QByteArray(c.depth, '[') + QByteArray(c.depth, ']');
        QByteArray objects;
        for (int i = 0; i < c.depth; ++i) objects += "{\"a\":";
        objects += "1" + QByteArray(c.depth, '}');
        for (const QByteArray& text : {arrays, objects}) {
            try {
                const CloudJSON value = CloudJSON::read(text);
                EXPECT_TRUE(c.read);
                EXPECT_TRUE(CloudJSON::read(text) == value);
                EXPECT_EQ(value.write(), text);
            } catch (const CloudJSONError& error) {
                EXPECT_FALSE(c.read);
                EXPECT_EQ(error.kind(), CloudJSONError::Kind::decoding);
            }
        }
    }
}

} // namespace
