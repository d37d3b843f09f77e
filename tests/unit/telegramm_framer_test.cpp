/*
 * Tests how TelegrammFramer cuts telegrams out of a character stream that arrives in arbitrary
 * pieces. The tests pass each read to append(), which reports whether it held an ENQ, then call
 * takeNext() until it returns false, and look at pending() where the remainder matters. A table
 * fixes the single rules, and a simple reference model on random streams searches for combinations
 * the table lacks. The FramingBound tests give the framer an explicit limit and check what is
 * dropped beyond it, and that the way a stream is split makes no difference.
 */
#include "TelegrammFramer.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>
#include <vector>

namespace {

using nuv::TelegrammFramer;

// Control characters written as readable letters in the tables: < STX, > ETX, ? ENQ.
QString wire(const char* text) {
    // The three letters are replaced wherever they occur, so a table text cannot hold one of them
    // as ordinary text.
    QString out = QString::fromUtf8(text);
    out.replace(QLatin1Char('<'), QChar(nuv::STX));
    out.replace(QLatin1Char('>'), QChar(nuv::ETX));
    out.replace(QLatin1Char('?'), QChar(nuv::ENQ));
    return out;
}

// Drains the framer completely, since one read can finish several telegrams: <A|1><B|2> gives two.
// Tests that check the remainder call this first, so that finished frames are no longer part of
// it.
QStringList takeAll(TelegrammFramer& framer) {
    QStringList out;
    QString telegramm;
    while (framer.takeNext(telegramm)) out.append(telegramm);
    return out;
}

struct Read {
    const char* text;
    bool ack;
    // Telegrams that this read completes, in order and without their STX and ETX. The list is
    // empty while a frame is still open.
    std::vector<const char*> telegramme;
};

struct FramingCase {
    const char* name;
    std::vector<Read> reads;
    // What must be left after the last read, in the same notation. An open frame keeps its STX, as
    // in <ABC.
    const char* pending;
};

class Framing : public ::testing::TestWithParam<FramingCase> {};

TEST_P(Framing, TelegrammeAndAckPerRead) {
    const FramingCase& c = GetParam();
    // One framer serves all reads of a case, because the state carried between them is under test.
    // With <A? and then B>, the first read reports the ENQ and leaves <A, and the second yields
    // AB.
    TelegrammFramer framer;
    for (size_t i = 0; i < c.reads.size(); ++i) {
        const Read& read = c.reads[i];
        SCOPED_TRACE(::testing::Message() << "read " << i);
        EXPECT_EQ(framer.append(wire(read.text)), read.ack);
        QStringList expected;
        for (const char* t : read.telegramme) expected.append(wire(t));
        EXPECT_EQ(takeAll(framer), expected);
    }
    EXPECT_EQ(framer.pending().toString(), wire(c.pending));
}

// Text before an STX is discarded only once that STX arrives: >x<A> yields just A, whereas >>>
// alone stays pending. A second STX does not restart a frame, so <A<B> yields A<B.
INSTANTIATE_TEST_SUITE_P(
    Cases, Framing,
    ::testing::Values(
        FramingCase{"FrameOverThreeReads",
                    {{"<", false, {}}, {"SYSTEM|SHUTDOWN", false, {}}, {">", false, {"SYSTEM|SHUTDOWN"}}},
                    ""},
        FramingCase{"TwoFramesInOneRead", {{"<A|1><B|2>", false, {"A|1", "B|2"}}}, ""},
        FramingCase{"EnqAlone", {{"?", true, {}}}, ""},
        FramingCase{"SeveralEnqOneAck", {{"???", true, {}}}, ""},
        FramingCase{"EnqInsideFrame", {{"<SYS?TEM|X>", true, {"SYSTEM|X"}}}, ""},
        FramingCase{"EnqInsideSplitFrame", {{"<A?", true, {}}, {"B>", false, {"AB"}}}, ""},
        FramingCase{"EnqBetweenFrames", {{"<A>?<B>", true, {"A", "B"}}}, ""},
        FramingCase{"TextBeforeFrameDiscarded", {{"junk<A>", false, {"A"}}}, ""},
        FramingCase{"TextAfterLastFrameStaysUntilNextStx",
                    {{"<A>tail", false, {"A"}}, {"more", false, {}}}, "tailmore"},
        FramingCase{"TextAfterFrameDiscardedByNextStx",
                    {{"<A>tail", false, {"A"}}, {"<B>", false, {"B"}}}, ""},
        FramingCase{"EmptyFrameDropped", {{"<>", false, {}}}, ""},
        FramingCase{"EmptyFrameBetweenFrames", {{"<A><><B>", false, {"A", "B"}}}, ""},
        FramingCase{"SecondStxBelongsToTelegramm", {{"<A<B>", false, {"A<B"}}}, ""},
        FramingCase{"EtxBeforeStxDiscarded", {{">x<A>", false, {"A"}}}, ""},
        FramingCase{"IncompleteFrameWaits", {{"<ABC", false, {}}}, "<ABC"},
        FramingCase{"FrameThenPartialFrame", {{"<A><B", false, {"A"}}, {"C>", false, {"BC"}}}, ""},
        FramingCase{"EtxOnlyDoesNothing", {{">>>", false, {}}}, ">>>"}),
    [](const auto& info) { return std::string(info.param.name); });

// A reference taken straight from the documented steps, without regard to cost: append, answer
// and remove every ENQ, then cut frames while an STX is left.
struct Reference {
    QString buffer;
    bool append(const QString& text) {
        buffer += text;
        // The buffer holds no ENQ between calls, as the next step removes them all. So this can be
        // true only because of the text just added.
        const bool enq = buffer.contains(QChar(nuv::ENQ));
        buffer.remove(QChar(nuv::ENQ));
        return enq;
    }
    QStringList take() {
        QStringList out;
        while (buffer.contains(QChar(nuv::STX))) {
            // This puts the STX at index 0, on which the positions below rely. For <AB> the ETX is
            // at 3, so mid(1, 2) gives AB and removing four characters takes away the whole frame.
            buffer.remove(0, buffer.indexOf(QChar(nuv::STX)));
            const qsizetype etx = buffer.indexOf(QChar(nuv::ETX));
            // The open frame stays in the buffer with its STX until a later append() brings the
            // ETX.
            if (etx < 0) break;
            const QString telegramm = buffer.mid(1, etx - 1);
            buffer.remove(0, etx + 1);
            // An empty frame has been removed by now but is not reported, which matches the case
            // EmptyFrameDropped.
            if (!telegramm.isEmpty()) out.append(telegramm);
        }
        return out;
    }
};

TEST(Framing, AgreesWithDocumentedStepsOnRandomStreamsAndSplits) {
    // The fixed seed gives the same streams on every run, so the round printed on failure is
    // enough to find the stream again.
    QRandomGenerator random(4711);
    const char16_t alphabet[] = {nuv::STX, nuv::ETX, nuv::ENQ, u'a', u'|', u'"', u'b'};
    for (int round = 0; round < 2000; ++round) {
        QString stream;
        const int length = random.bounded(60);
        for (int i = 0; i < length; ++i) stream.append(QChar(alphabet[random.bounded(7)]));

        TelegrammFramer framer;
        Reference reference;
        qsizetype pos = 0;
        while (pos < stream.size()) {
            // bounded(k) gives 0 to k - 1, so n lies between 1 and what is left. The loop
            // therefore moves on each time and never reads past the end.
            const qsizetype n = 1 + random.bounded(int(stream.size() - pos));
            const QString read = stream.mid(pos, n);
            pos += n;
            ASSERT_EQ(framer.append(read), reference.append(read)) << round;
            ASSERT_EQ(takeAll(framer), reference.take()) << round;
            // Comparing the remainder after each read shows a difference where it arises, not only
            // when a later telegram comes out wrong.
            ASSERT_EQ(framer.pending().toString(), reference.buffer) << round;
        }
    }
}

// No time limit is asserted, but removing each frame by shifting the rest of the text would make
// the run time grow with the square of the frame count.
TEST(Framing, HundredThousandFramesInOneRead) {
    QString stream;
    for (int i = 0; i < 100000; ++i)
        stream += QChar(nuv::STX) + QStringLiteral("UPDATE|OBJEKT|%1").arg(i) + QChar(nuv::ETX);
    TelegrammFramer framer;
    framer.append(stream);
    const QStringList telegramme = takeAll(framer);
    ASSERT_EQ(telegramme.size(), 100000);
    EXPECT_EQ(telegramme.first(), QStringLiteral("UPDATE|OBJEKT|0"));
    EXPECT_EQ(telegramme.last(), QStringLiteral("UPDATE|OBJEKT|99999"));
    EXPECT_TRUE(framer.pending().isEmpty());
}

TEST(FramingBound, TextWithoutStxKeepsOnlyTheNewest) {
    TelegrammFramer framer(8);
    framer.append(QStringLiteral("0123456789abcdefghij"));
    EXPECT_TRUE(takeAll(framer).isEmpty());
    // Of the twenty characters only the last eight fit the limit. They are then discarded by the
    // STX of the next read, so just A comes out.
    EXPECT_EQ(framer.pending().toString(), QStringLiteral("cdefghij"));
    framer.append(wire("<A>"));
    EXPECT_EQ(takeAll(framer), QStringList{QStringLiteral("A")});
}

TEST(FramingBound, OversizedOpenFrameIsDroppedUpToItsEtx) {
    TelegrammFramer framer(8);
    // The open frame exceeds the limit of eight and is given up. The second STX belongs to it and
    // must not open a new frame, or the next read would yield innerrest as a telegram.
    framer.append(wire("<0123456789<inner"));
    EXPECT_TRUE(takeAll(framer).isEmpty());
    EXPECT_LE(framer.pending().size(), 8);
    framer.append(wire("rest>tail<OK>"));
    EXPECT_EQ(takeAll(framer), QStringList{QStringLiteral("OK")});
}

TEST(FramingBound, CompleteFramesOfOneReadAreNeverCut) {
    TelegrammFramer framer(8);
    QString stream;
    // The read has 800 characters, a hundred times the limit, but each frame counts only seven:
    // its STX and six letters. The limit applies to the single frame, not to the read.
    for (int i = 0; i < 100; ++i) stream += wire("<ABCDEF>");
    framer.append(stream);
    EXPECT_EQ(takeAll(framer).size(), 100);
}

// A frame over the bound was dispatched when it came in one read and dropped when split.
TEST(FramingBound, OversizedFrameIsDroppedWhateverTheChunking) {
    const struct {
        const char* stream;
        QStringList telegramme;
    } cases[] = {
        {"<1234567>", {"1234567"}},            // STX and text fill the bound exactly
        {"<12345678>", {}},                    // one character over it
        {"<12345678><ok>", {"ok"}},            // dropped up to its ETX only
        {"x<1<2345678>y<ok>", {"ok"}},         // a second STX belongs to the frame
        {"<12345678?>", {}},                   // an ENQ inside is no part of it
        {"<a><1234567890123><b>", {"a", "b"}},
    };
    for (const auto& c : cases) {
        const QString stream = wire(c.stream);
        // Both ends are included, so either of the two reads may be empty. Each cut must give the
        // same telegrams, even one that falls between the last character of a frame and its ETX.
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            TelegrammFramer framer(8);
            framer.append(stream.first(cut));
            QStringList telegramme = takeAll(framer);
            framer.append(stream.sliced(cut));
            telegramme += takeAll(framer);
            EXPECT_EQ(telegramme, c.telegramme) << c.stream << " cut at " << cut;
        }
    }
}

TEST(FramingBound, SameTelegrammeForEveryChunkingOfRandomStreams) {
    QRandomGenerator random(815);
    const char16_t alphabet[] = {nuv::STX, nuv::ETX, nuv::ENQ, u'a', u'b', u'c', u'd', u'e'};
    for (int round = 0; round < 3000; ++round) {
        QString stream;
        const int length = random.bounded(40);
        for (int i = 0; i < length; ++i) stream.append(QChar(alphabet[random.bounded(8)]));

        // The framer is compared with itself, once with one read and once with random pieces. This
        // shows only that both agree; which telegrams are right is settled by the fixed cases
        // above. With a limit of six, streams of up to 39 characters can hold frames on both sides
        // of it.
        TelegrammFramer whole(6);
        whole.append(stream);
        const QStringList expected = takeAll(whole);

        TelegrammFramer split(6);
        QStringList telegramme;
        for (qsizetype pos = 0; pos < stream.size();) {
            const qsizetype n = 1 + random.bounded(int(stream.size() - pos));
            split.append(QStringView(stream).sliced(pos, n));
            telegramme += takeAll(split);
            pos += n;
        }
        ASSERT_EQ(telegramme, expected) << round;
    }
}

TEST(FramingBound, MemoryStaysBoundedAgainstEndlessText) {
    TelegrammFramer framer(1024);
    const QString chunk(4096, QLatin1Char('x'));
    for (int i = 0; i < 1000; ++i) {
        // Only the first chunk begins with an STX, so all 1000 chunks, about four million
        // characters, belong to one frame that never ends.
        framer.append(i == 0 ? wire("<") + chunk : chunk);
        takeAll(framer);
        ASSERT_LE(framer.pending().size(), 1024);
    }
    // The ETX ends the dropped frame without yielding anything, and the framer must then accept
    // the next frame as usual.
    framer.append(wire("><after>"));
    EXPECT_EQ(takeAll(framer), QStringList{QStringLiteral("after")});
}

}  // namespace
