#include <nuv/Wipe.h>

#include <gtest/gtest.h>

namespace {

// Whoever still holds a shared text must go on reading it: only the last holder overwrites it.
// A literal lives in read-only memory; writing there would end the program.
TEST(Wipe, LetsGoOfTextOthersStillHoldAndLeavesItAsItWas) {
    const QString literal = QStringLiteral("geheim,2024");
    QString fromLiteral = literal;
    QString owned = QString::fromLatin1("geheim,2024");
    const QString otherHolder = owned;
    nuv::wipe(fromLiteral);
    nuv::wipe(owned);
    EXPECT_TRUE(fromLiteral.isEmpty());
    EXPECT_TRUE(owned.isEmpty());
    EXPECT_EQ(literal, QLatin1String("geheim,2024"));
    EXPECT_EQ(otherHolder, QLatin1String("geheim,2024"));

    const QByteArray bytesLiteral = QByteArrayLiteral("geheim,2024");
    QByteArray bytes = bytesLiteral;
    QByteArray ownedBytes = QByteArray("geheim,2024");
    const QByteArray otherBytes = ownedBytes;
    nuv::wipe(bytes);
    nuv::wipe(ownedBytes);
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_TRUE(ownedBytes.isEmpty());
    EXPECT_EQ(bytesLiteral, QByteArray("geheim,2024"));
    EXPECT_EQ(otherBytes, QByteArray("geheim,2024"));
}

TEST(Wipe, EmptiesTextOfEveryKind) {
    QString text = QString::fromLatin1("x").repeated(100);
    text.remove(0, 50);  // characters left before the data's start
    QByteArray bytes(64, 'x');
    std::string standard(100, 'x');
    std::string small = "kurz";  // inside the object itself
    nuv::wipe(text);
    nuv::wipe(bytes);
    nuv::wipe(standard);
    nuv::wipe(small);
    EXPECT_TRUE(text.isEmpty());
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_TRUE(standard.empty());
    EXPECT_TRUE(small.empty());
    QString empty;
    nuv::wipe(empty);  // no data at all
    EXPECT_TRUE(empty.isNull());
    // Under the sanitizer build a write beyond the allocation fails here.
}

}  // namespace
