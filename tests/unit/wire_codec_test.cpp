#include "Exceptions.h"
#include "WireCodec.h"

#include <gtest/gtest.h>

namespace {

struct EncodeCase {
    const char* name;
    const char* text;  // UTF-8
    QByteArray wire;   // windows-1252
};

class WireEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(WireEncoding, Windows1252) {
    nuv::WireCodec codec(QStringLiteral("windows-1252"));
    EXPECT_EQ(codec.encode(QString::fromUtf8(GetParam().text)), GetParam().wire);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WireEncoding,
    ::testing::Values(EncodeCase{"Ascii", "KONFIG|USER|___", "KONFIG|USER|___"},
                      EncodeCase{"UmlautAndEuro", "Straße ä €", "Stra\xdf" "e \xe4 \x80"},
                      EncodeCase{"ControlCharactersUnchanged", "\x02\x03\x05\x06",
                                 QByteArray("\x02\x03\x05\x06", 4)},
                      EncodeCase{"OutsideCodePageBecomesQuestionMark", "A中B", "A?B"},
                      EncodeCase{"SurrogatePairIsOneQuestionMark", "A😀B", "A?B"},
                      EncodeCase{"Mixed", "ä中€", "\xe4?\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WireCodec, DecodesWindows1252) {
    nuv::WireCodec codec(QStringLiteral("windows-1252"));
    EXPECT_EQ(codec.decode(QByteArray("\x02Stra\xdf" "e \x80\x03")),
              QString::fromUtf8("\x02Straße €\x03"));
}

TEST(WireCodec, DefaultIsTheInstallationSetting) {
    EXPECT_EQ(nuv::WireCodec().name(), QStringLiteral("windows-1252"));
}

TEST(WireCodec, CharacterSplitOverTwoReadsIsKept) {
    nuv::WireCodec codec(QStringLiteral("UTF-8"));
    EXPECT_EQ(codec.decode(QByteArray("a\xc3")), QStringLiteral("a"));
    EXPECT_EQ(codec.decode(QByteArray("\xa4")), QString::fromUtf8("ä"));
}

TEST(WireCodec, UnknownCodePageIsAClearError) {
    try {
        nuv::WireCodec codec(QStringLiteral("no-such-codepage"));
        FAIL() << "no exception";
    } catch (const nuv::Exception& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("Unbekannte Codepage für die Verbindung zum NUV-Server: no-such-codepage"));
    }
}

}  // namespace
