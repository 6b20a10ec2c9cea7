// sasl_test.cpp - base64 and the CRAM-MD5 answer.
#include "platform/mailclient/sasl.h"

#include <gtest/gtest.h>

using namespace mailclient;

// The expected answer is the user name, one blank, and 32 lowercase hexadecimal digits computed
// from the secret and the challenge.
TEST(Sasl, CramMd5AnswerOfThePublishedExample)
{
    EXPECT_EQ("tim b913a602c7eda7a495b4e6e7334d3890",
              CramMd5Answer("tim", "tanstaaftanstaaf", "<1896.697170952@postoffice.reston.mci.net>"));
}

TEST(Sasl, Base64RoundTripsAndRefusesGarbage)
{
    struct Case {
        std::string plain, encoded;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0u\0p", 4), "AHUAcA=="}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.encoded, Base64Encode(c.plain));
        std::string decoded;
        EXPECT_TRUE(Base64Decode(c.encoded, decoded));
        EXPECT_EQ(c.plain, decoded);
    }
    std::string out;
    // Decoding must refuse a wrong padding length, a character outside the alphabet, and a
    // trailing line break.
    for (const char *bad : {"Zg=", "Z!==", "Zm9v\r\n"})
        EXPECT_FALSE(Base64Decode(bad, out)) << bad;
}
