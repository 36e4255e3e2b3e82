// The model-name rule that files every catalogue entry.
#include <gtest/gtest.h>

#include "reader/data_reader.h"

namespace {

struct NamingCase {
    const char* name;
    const char* stripped;
    const char* unstripped;
};

// Subject Alpha throughout.
const NamingCase kNamingCases[] = {
    {"Hip", "Alpha:Hip", "Alpha:Alpha_Hip"},
    {"Alpha:Hip", "Alpha:Hip", "Alpha:Alpha_Hip"},  // the subject as namespace: one prefix
    {"Beta:Hip", "Alpha:Beta:Hip", "Alpha:Beta:Alpha_Hip"},
    {"Alpha:Beta:Hip", "Alpha:Beta:Hip", "Alpha:Beta:Alpha_Hip"},
    {"Alphabet:Hip", "Alpha:Alphabet:Hip", "Alpha:Alphabet:Alpha_Hip"},  // a longer namespace is not the subject
    {"Alph:Hip", "Alpha:Alph:Hip", "Alpha:Alph:Alpha_Hip"},              // nor is a shorter one
    {"Alpha:LFHD", "Alpha:LFHD", "Alpha:Alpha_LFHD"},
    {"Hip:", "Alpha:Hip:", "Alpha:Hip:Alpha_"},  // nothing after the last ':'
    {"", "Alpha:", "Alpha:Alpha_"},
};

TEST(MakeModelName, FollowsTheNamingTable)
{
    for (const auto& c : kNamingCases) {
        EXPECT_EQ(TrelmDataReader::MakeModelName(c.name, "Alpha", true), c.stripped) << c.name;
        EXPECT_EQ(TrelmDataReader::MakeModelName(c.name, "Alpha", false), c.unstripped) << c.name;
    }
}

TEST(MakeModelName, ComparesTheNamespaceByteForByte)
{
    EXPECT_EQ(TrelmDataReader::MakeModelName("alpha:Hip", "Alpha", true), "Alpha:alpha:Hip");
    EXPECT_EQ(TrelmDataReader::MakeModelName(":Hip", "", true), ":Hip");
}

}  // namespace
