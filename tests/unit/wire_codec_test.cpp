#include <nuv/Exceptions.h>
#include "WireCodec.h"

#include <QList>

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

// Bytes of one connection in a code page, mixing characters of one, two, three and four bytes
// with sequences that are not valid there, around frame control characters.
struct SplitCase {
    const char* codepage;
    QByteArray wire;
};

class WireDecodingSplit : public ::testing::TestWithParam<SplitCase> {};

// Qt's UTF-8 decoder, given an incomplete character at the end of one read and a byte that
// does not continue it at the start of the next, dropped that byte (an ETX, so two telegrams
// merged). Every cut, into two and into three reads, must give the text of one read.
TEST_P(WireDecodingSplit, IncompleteCharacterAtAReadsEndLosesNothing) {
    const QByteArray& wire = GetParam().wire;
    const QString whole = nuv::WireCodec(QString::fromLatin1(GetParam().codepage)).decode(wire);
    nuv::WireCodec codec(QString::fromLatin1(GetParam().codepage));
    for (qsizetype a = 0; a <= wire.size(); ++a) {
        for (qsizetype b = a; b <= wire.size(); ++b) {
            codec.resetDecoder();
            QString text = codec.decode(wire.first(a));
            text += codec.decode(wire.sliced(a, b - a));
            text += codec.decode(wire.sliced(b));
            ASSERT_EQ(text, whole) << "cut at " << a << " and " << b;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, WireDecodingSplit,
    ::testing::Values(
        SplitCase{"UTF-8", "\x02" "a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80\x03\x02" "b\x03"},
        SplitCase{"UTF-8", "\x02" "a\xc3\x03\x02\xe2\x82\x03\x02\xf0\x9f\x98\x03\x02" "b\x03"},
        SplitCase{"UTF-8", "\xef\xbb\xbf\x02\xff\x80\xf0\xa4" "a\xa4\x82\x82\xc0\xaf\xed\xa0\x80\x03"},
        SplitCase{"windows-1252", "\x02Stra\xdf" "e \x80\x81\x03\x02\x9f\x03"},
        SplitCase{"Shift_JIS", "\x02" "a\x82\xa0\x83\x41\x82\x03\x02\x81\x03"},
        SplitCase{"GB18030", "\x02" "a\x81\x30\x81\x30\xd6\xd0\x81\x03\x02\x81\x30\x03"},
        SplitCase{"Big5", "\x02" "a\xa4\xa4\xa4\x03\x02\xa4\x03"},
        SplitCase{"EUC-KR", "\x02\xb0\xa1\xb0\x03\x02" "b\xb0"}),
    [](const auto& info) {
        QString name = QString::fromLatin1(info.param.codepage) + QString::number(info.index);
        name.remove(QLatin1Char('-'));
        return name.toStdString();
    });

// Only the first character outside the code page went out as "?", every later one as SUB
// (0x1A): the converter put in place after the first failure had lost its error handling.
TEST(WireCodec, EveryCharacterOutsideTheCodePageIsAQuestionMarkInEveryText) {
    for (const char* codepage : {"windows-1252", "ISO-8859-15", "IBM850", "US-ASCII"}) {
        nuv::WireCodec codec(QString::fromLatin1(codepage));
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(codec.encode(QString::fromUtf8("中a中中b😀二")), QByteArray("?a??b??"))
                << codepage << " round " << round;
            EXPECT_EQ(codec.encode(u"x"), QByteArray("x")) << codepage;
        }
    }
}

// A codec keeps its converters for the life of its connection. Whatever a telegram left in
// them (an error mark, a shift state, a character cut off) must not change the next one: used
// for every telegram in a row, in both orders, a codec gives what a new one gives for each.
TEST(WireCodec, ReusedCodecGivesWhatANewOneGivesForEveryTelegram) {
    const QList<QString> texts{QString::fromUtf8("KONFIG|USER|ä€"),
                               QString::fromUtf8("中a😀"),
                               QStringLiteral("x"),
                               QString::fromUtf8("カナ漢字|b"),
                               QString(QChar(0xd83d)),  // a high surrogate without its pair
                               QString::fromUtf8("Straße 二"),
                               QString()};
    const QList<QByteArray> wires{QByteArray("\x02"
                                             "a\xc3\xa4\x03"),
                                  QByteArray("\xff\x80\xc3"),
                                  QByteArray("b\x82\xa0\x83"),
                                  QByteArray("\x1b$B8=\x1b(Bc"),
                                  QByteArray("\x1b$B8="),
                                  QByteArray("\x81\x30\xd6"),
                                  QByteArray("\xef\xbb\xbf"
                                             "d"),
                                  QByteArray("e\x03")};
    for (const char* codepage :
         {"windows-1252", "UTF-8", "US-ASCII", "Shift_JIS", "GB18030", "ISO-2022-JP"}) {
        const QString name = QString::fromLatin1(codepage);
        for (const bool reversed : {false, true}) {
            nuv::WireCodec codec(name);
            for (qsizetype n = 0; n < texts.size(); ++n) {
                const QString& text = texts[reversed ? texts.size() - 1 - n : n];
                EXPECT_EQ(codec.encode(text), nuv::WireCodec(name).encode(text))
                    << codepage << ": " << text.toStdString();
            }
            for (qsizetype n = 0; n < wires.size(); ++n) {
                const QByteArray& wire = wires[reversed ? wires.size() - 1 - n : n];
                codec.resetDecoder();
                EXPECT_EQ(codec.decode(wire), nuv::WireCodec(name).decode(wire))
                    << codepage << ": " << wire.toHex().toStdString();
            }
        }
    }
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
