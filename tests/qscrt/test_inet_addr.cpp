/*
 * Tests inetaddr against inet_addr, the text helpers for addresses and ports, and
 * networkIssAddressCmp.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>

#include "qscrt/qscrt.h"

namespace {

TEST(InetAddr, ParsesTheFourFormsAndRejectsMalformedText)
{
    struct {
        const char *text;
        const char *expected;
    } good[] = {
        {"10.0.0.1", "10.0.0.1"},        {"10.1", "10.0.0.1"},        {"167772161", "10.0.0.1"},
        {"10.0.1", "10.0.0.1"},          {"1.2.3.4 more", "1.2.3.4"}, {"1.2.3.4\r\n", "1.2.3.4"},
        {"1.2.3.4\t", "1.2.3.4"},        {"1..3", "1.0.0.3"},         {"255.255.255.255", "255.255.255.255"},
        {"1.16777215", "1.255.255.255"},
    };
    // Accepted forms are a.b.c.d, a.b with b as 24 bits, a.b.c with c as 16 bits, and one 32-bit
    // number. Parsing stops at whitespace, and an empty part counts as 0.
    for (const auto &c : good)
        EXPECT_EQ(inetaddr(c.text), inet_addr(c.expected)) << c.text;

    // Out-of-range parts, a fifth part, trailing text, letters, a sign or hex give 0xFFFFFFFF;
    // empty text or null gives 0.
    for (const char *text :
         {"1.2.3.256", "256.1.1.1", "1.2.3.4.5", "1.2.3.4x", "bad", "-1", "0x10", "1.16777216", "1.2.65536"})
        EXPECT_EQ(inetaddr(text), 0xFFFFFFFFu) << text;
    EXPECT_EQ(inetaddr(""), 0u);
    EXPECT_EQ(inetaddr(nullptr), 0u);

    const uint32_t a = inetaddr("10.0.0.1");
    uint8_t bytes[4];
    // The result is in network byte order: the first byte in memory is 10.
    memcpy(bytes, &a, 4);
    EXPECT_EQ(bytes[0], 10);
    EXPECT_EQ(bytes[3], 1);
}

TEST(InetAddr, TextForms)
{
    char buf[IPADDR_STR_SIZE];
    EXPECT_STREQ(inetaddr_to_str(inet_addr("192.168.0.1"), buf), "192.168.0.1");
    EXPECT_STREQ(inetaddr_to_str(0xFFFFFFFFu, buf), "255.255.255.255");
    EXPECT_STREQ(inetport_to_str(htons(65535), buf), "65535");
    EXPECT_STREQ(ipaddr_to_str(inet_addr("192.168.0.1"), htons(5060), buf), "192.168.0.1 : 5060");
    EXPECT_STREQ(ipaddr_to_str(0xFFFFFFFFu, htons(65535), buf), "255.255.255.255 : 65535");
    // Reads a 4-byte address and a big-endian 2-byte port, 0x13C4 = 5060.
    const uint8_t packed[7] = {0xAA, 10, 0, 0, 7, 0x13, 0xC4};  // unaligned on purpose
    EXPECT_STREQ(hole_addr_to_str(packed + 1, buf), "10.0.0.7 : 5060");
}

TEST(InetAddr, AddressRelation)
{
    const uint32_t mask = inet_addr("255.255.255.0");
    const uint32_t a = inet_addr("10.0.0.1"), b = inet_addr("10.0.0.2"), c = inet_addr("10.0.1.1");
    // Codes seen here: 0 for the same address with port 0 on the left, 1 for another host in the
    // mask's subnet, 2 for another subnet, and 3 for the same address with ports 4 and 5.
    EXPECT_EQ(networkIssAddressCmp(a, 0, a, 5, mask), 0);
    EXPECT_EQ(networkIssAddressCmp(a, 0, b, 5, mask), 1);
    EXPECT_EQ(networkIssAddressCmp(a, 0, c, 5, mask), 2);
    EXPECT_EQ(networkIssAddressCmp(a, 4, a, 5, mask), 3);
    EXPECT_EQ(networkIssAddressCmp(a, 5, b, 5, mask), 1);
}

}  // namespace
