#include <nuv/Exceptions.h>
#include "FirebirdTestDatabase.h"
#include <nuv/InstallationSettings.h>
#include "MainLoop.h"
#include <nuv/NUVClient.h>
#include "NuvServerSim.h"
#include "ScopedEnvironmentVariable.h"
#include "StandInWithDatabase.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace {

using nuv::test::LoopEnd;
using nuv::test::ModalAnswers;
using nuv::test::runMainLoop;

// The question is built as head, time, holder, tail. Tests that care only about how the time is
// written compare the start of the text and leave the tail out.
const QString kQuestionHead = QStringLiteral("Das Bearbeiten der \"Lagekarte\" ist nicht möglich, da diese Funktionalität seit ");
const QString kQuestionTail = QStringLiteral(
    " verwendet wird. In Ausnahmefällen (Programmfehler bzw. -absturz) können Sie die "
    "Funktionalität übernehmen. Achtung, Änderungen gehen dabei verloren! Wollen Sie die "
    "Funktionalität jetzt übernehmen?");

// What the lock question showed, and the answer given to it.
struct Question {
    QString title;
    QString text;
    // The initial values of icon and defaultButton differ from the Warning and No that the tests
    // expect, so a question that was never shown cannot pass for a correct one.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Builds the callback that ModalAnswers runs on the open box. It copies the pointer, not the
// Question, so the Question must outlive the ModalAnswers; the tests declare it first for that
// reason.
ModalAnswers::Answer answer(QMessageBox::StandardButton button, Question* seen) {
    return [=](QWidget* widget) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        // A fatal assertion leaves only this callback, not the test. With a widget of another kind
        // nothing is recorded and no button is clicked.
        ASSERT_NE(box, nullptr);
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->icon = box->icon();
        seen->buttons = box->standardButtons();
        // QMessageBox hands out its default button as a pointer, which is translated back to the
        // enum value so that a test can compare it with No.
        seen->defaultButton = box->standardButton(box->defaultButton());
        // The click comes last because it ends the box and lets the waiting GetLocking go on; the
        // properties are read while the box is still open.
        box->button(button)->click();
    };
}

// Clients of the users A and B at the computer PC1, connected through the server stand-in to a
// real dispatch database.
class LockingTest : public ::testing::Test {
protected:
    ~LockingTest() override { owner.reset(); }

    void SetUp() override {
        // The client connected here is the server's connection 1; one that a test connects
        // afterwards is connection 2. The tests pass these numbers to lockingTelegramme and
        // sendTelegramm.
        a = connectedClient(QStringLiteral("A"));
    }

    TNUVClient* connectedClient(const QString& user) {
        // The tests answer the lock question themselves, on the offscreen platform.
        return standIn.connectedServiceClient(owner.get(), user,
                                              [](TNUVClient& client) { client.SetUnattended(false); });
    }

    // The LOCKING telegrams the server received from a connection, up to a marker that the
    // client sends now: whatever the client sent before has then arrived.
    QStringList lockingTelegramme(TNUVClient* client, int connection) {
        // The number makes each marker new. The server keeps what it received, so a repeated
        // marker would be found at once from an earlier call and the wait would end before the
        // latest telegrams arrived.
        const QString marke = QStringLiteral("TEST|MARKE|%1").arg(++marken);
        client->SendTelegramm(marke);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value. After a failed wait the list may be incomplete.
        EXPECT_EQ(runMainLoop([&] { return sim.telegramme(connection).contains(marke); }),
                  LoopEnd::Reached);
        // The result covers the connection from its start, not just the time since the last call.
        // A test that works through several cases has to expect the sum or cut off the earlier
        // part.
        return sim.telegramme(connection).filter(QRegularExpression(QStringLiteral("^LOCKING\\|")));
    }

    // Each row comes as its columns joined by "|". The order by user makes a result with two
    // holders predictable, and LOCKDATE is left out because it differs from run to run.
    QStringList rows() const {
        return db.rows(QStringLiteral("SELECT MODUL, BENUTZER, COMPUTER FROM LOCKINGS ORDER BY BENUTZER"));
    }

    // Puts a holder into the table behind the clients' backs, with no telegram. The lockdate goes
    // in as a bare SQL expression, so it can be NULL, a TIMESTAMP literal or a sum; user and
    // computer are put between quotes here and must not contain an apostrophe. The COMMIT makes
    // the row visible to the clients' own connections.
    void insertRow(const QString& user, const QString& computer, const QString& lockdate) {
        db.isql(QStringLiteral("INSERT INTO LOCKINGS (MODUL, BENUTZER, COMPUTER, LOCKDATE) "
                               "VALUES ('LAGEKARTE', '%1', '%2', %3);\nCOMMIT;\n")
                    .arg(user, computer, lockdate));
    }

    // Has to stay ahead of db and sim, which refer to its members, and ahead of owner, so that it
    // is destroyed after them.
    nuv::test::StandInWithDatabase standIn;
    nuv::test::ScopedEnvironmentVariable computerName{"ComputerName", "PC1"};
    nuv::test::FirebirdTestDatabase& db = standIn.db;
    nuv::NuvServerSim& sim = standIn.server;
    std::unique_ptr<QObject> owner = std::make_unique<QObject>();
    TNUVClient* a = nullptr;
    // Shared by all clients of a test, so that no marker number comes twice even when a test sends
    // markers of its own.
    int marken = 0;
};

TEST_F(LockingTest, FreeModuleIsTakenWithoutQuestion) {
    ModalAnswers modals;
    EXPECT_TRUE(a->GetLocking(lmLagekarte));
    EXPECT_EQ(modals.shown(), 0);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("LAGEKARTE|A|PC1")});
    // The time of the lock is the moment of the run, so the test checks only that one was written.
    EXPECT_EQ(db.rows(QStringLiteral("SELECT COUNT(*) FROM LOCKINGS WHERE LOCKDATE IS NULL")),
              QStringList{QStringLiteral("0")});
    EXPECT_EQ(lockingTelegramme(a, 1), QStringList{QStringLiteral("LOCKING|ADD|LAGEKARTE|A|PC1")});
}

TEST_F(LockingTest, OwnLockIsKeptWithoutTelegramOrStatement) {
    // The old date is the evidence: had the client deleted and rewritten its row, or updated it,
    // LOCKDATE would no longer read 2024-02-03 17:40.
    insertRow(QStringLiteral("A"), QStringLiteral("PC1"), QStringLiteral("TIMESTAMP '2024-02-03 17:40:00'"));
    ModalAnswers modals;
    EXPECT_TRUE(a->GetLocking(lmLagekarte));
    EXPECT_EQ(modals.shown(), 0);
    EXPECT_EQ(db.rows(QStringLiteral("SELECT MODUL, BENUTZER, COMPUTER, LOCKDATE FROM LOCKINGS")),
              QStringList{QStringLiteral("LAGEKARTE|A|PC1|2024-02-03 17:40:00.0000")});
    EXPECT_EQ(lockingTelegramme(a, 1), QStringList());
}

struct HolderCase {
    const char* name;
    QString user;
    QString computer;
};

// The client is A at PC1, and a row counts as its own only if user and computer both match. The
// last case shows that the user is compared with regard to letter case: "a" at PC1 is another
// holder.
TEST_F(LockingTest, AnotherHolderIsAskedAndNoLeavesEverything) {
    const HolderCase cases[] = {
        {"other user, other computer", QStringLiteral("B"), QStringLiteral("PC2")},
        {"same user, other computer", QStringLiteral("A"), QStringLiteral("PC2")},
        {"other user, same computer", QStringLiteral("B"), QStringLiteral("PC1")},
        {"user in other letter case", QStringLiteral("a"), QStringLiteral("PC1")},
    };
    for (const HolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Answering No leaves the row in place, so the holder of the previous case has to be
        // removed before the next one goes in.
        db.isql(QStringLiteral("DELETE FROM LOCKINGS;\nCOMMIT;\n"));
        insertRow(c.user, c.computer, QStringLiteral("TIMESTAMP '2024-02-03 17:40:00'"));
        Question seen;
        ModalAnswers modals({answer(QMessageBox::No, &seen)});
        EXPECT_FALSE(a->GetLocking(lmLagekarte));
        ASSERT_EQ(modals.shown(), 1);
        EXPECT_EQ(seen.title, QStringLiteral("Locking"));
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(seen.defaultButton, QMessageBox::No);
        // For B at PC2 the middle part reads: 03.02.2024 17:40 von "B" an "\\PC2". The date is
        // given because the lock is not from today, and the seconds are dropped.
        EXPECT_EQ(seen.text, kQuestionHead + QStringLiteral("03.02.2024 17:40 von \"") + c.user +
                                 QStringLiteral("\" an \"\\\\") + c.computer + QStringLiteral("\"") +
                                 kQuestionTail);
        EXPECT_EQ(rows(), QStringList{QStringLiteral("LAGEKARTE|%1|%2").arg(c.user, c.computer)});
        // As the list reaches back to the start of the connection, an empty one shows that neither
        // this case nor an earlier one sent anything.
        EXPECT_EQ(lockingTelegramme(a, 1), QStringList());
    }
}

TEST_F(LockingTest, YesTakesTheLockOver) {
    insertRow(QStringLiteral("B"), QStringLiteral("PC2"), QStringLiteral("NULL"));
    Question seen;
    ModalAnswers modals({answer(QMessageBox::Yes, &seen)});
    EXPECT_TRUE(a->GetLocking(lmLagekarte));
    // A row without a LOCKDATE is no obstacle to the question: the missing time is shown as the
    // zero date, 30.12.1899 00:00.
    EXPECT_TRUE(seen.text.startsWith(kQuestionHead + QStringLiteral("30.12.1899 00:00 von \"B\"")))
        << seen.text.toStdString();
    EXPECT_EQ(rows(), QStringList{QStringLiteral("LAGEKARTE|A|PC1")});
    // A take-over sends two telegrams in this order: FORCEDEL with the new holder followed by the
    // displaced one, then the same ADD as for a free module. The displaced client recognises
    // itself by the last two fields.
    EXPECT_EQ(lockingTelegramme(a, 1),
              (QStringList{QStringLiteral("LOCKING|FORCEDEL|LAGEKARTE|A|PC1|B|PC2"),
                           QStringLiteral("LOCKING|ADD|LAGEKARTE|A|PC1")}));
}

TEST_F(LockingTest, LockTakenTodayShowsTheTimeOnly) {
    // Computed from the server's CURRENT_DATE so that the lock is always of the current day; a
    // fixed date would bring the long form with the date.
    insertRow(QStringLiteral("B"), QStringLiteral("PC2"), QStringLiteral("CURRENT_DATE + TIME '08:05:00'"));
    Question seen;
    ModalAnswers modals({answer(QMessageBox::No, &seen)});
    EXPECT_FALSE(a->GetLocking(lmLagekarte));
    EXPECT_TRUE(seen.text.startsWith(kQuestionHead + QStringLiteral("08:05 von \"B\" an \"\\\\PC2\"")))
        << seen.text.toStdString();
}

// ReleaseLocking does not look at the holder: A removes the row of B without a question. The DEL
// telegram names A, who released, and not B, who held the lock.
TEST_F(LockingTest, ReleaseDeletesTheRowWhoeverHoldsIt) {
    insertRow(QStringLiteral("B"), QStringLiteral("PC2"), QStringLiteral("NULL"));
    a->ReleaseLocking(lmLagekarte);
    EXPECT_EQ(rows(), QStringList());
    EXPECT_EQ(lockingTelegramme(a, 1), QStringList{QStringLiteral("LOCKING|DEL|LAGEKARTE|A|PC1")});
}

TEST_F(LockingTest, UndefinedModuleWorksOnTheEmptyIdentifier) {
    EXPECT_TRUE(a->GetLocking(lmUndefined));
    EXPECT_EQ(rows(), QStringList{QStringLiteral("|A|PC1")});
    EXPECT_TRUE(a->GetLocking(lmLagekarte));
    // The empty identifier is a module like others to the table: releasing it deletes only the row
    // whose MODUL is empty and leaves the lock on LAGEKARTE alone.
    a->ReleaseLocking(lmUndefined);
    EXPECT_EQ(rows(), QStringList{QStringLiteral("LAGEKARTE|A|PC1")});
    EXPECT_EQ(lockingTelegramme(a, 1), (QStringList{QStringLiteral("LOCKING|ADD||A|PC1"),
                                                    QStringLiteral("LOCKING|ADD|LAGEKARTE|A|PC1"),
                                                    QStringLiteral("LOCKING|DEL||A|PC1")}));
}

TEST_F(LockingTest, DatabaseFailureReachesTheCallerAfterTheTelegram) {
    // LOCKINGS.COMPUTER holds 60 characters.
    const QByteArray longName(70, 'X');
    // With 70 characters the name is too long for the column, so the insert fails although the
    // module is free. GetLocking has sent its ADD by then and nothing takes it back: the others
    // hear of a lock that has no row.
    computerName.set(longName);
    EXPECT_THROW(a->GetLocking(lmLagekarte), nuv::DatabaseError);
    EXPECT_EQ(rows(), QStringList());
    EXPECT_EQ(lockingTelegramme(a, 1),
              QStringList{QStringLiteral("LOCKING|ADD|LAGEKARTE|A|") + QString::fromLatin1(longName)});
}

TEST_F(LockingTest, ComputerNameIsReadAtEveryUse) {
    EXPECT_TRUE(a->GetLocking(lmLagekarte));
    // The row written a moment ago says A at PC1, but the client is now A at PC7. Its own earlier
    // lock thus counts as another holder's and brings up the question.
    computerName.set("PC7");
    Question seen;
    ModalAnswers modals({answer(QMessageBox::No, &seen)});
    EXPECT_FALSE(a->GetLocking(lmLagekarte));
    EXPECT_EQ(modals.shown(), 1);
}

TEST_F(LockingTest, TakeOverOnTheSecondClientTellsTheFirst) {
    struct Override {
        TLockingModule module;
        QString user;
        QString computer;
    };
    QList<Override> overrides;
    QStringList receivedByA;
    a->OnLockingOverride = [&](QObject* sender, TLockingModule module, const QString& user,
                               const QString& computer) {
        EXPECT_EQ(sender, a);
        overrides.append({module, user, computer});
    };
    // Records each telegram that reaches A, which lets the test see below when the closing marker
    // has come in.
    a->OnTelegrammRX = [&](QObject*, const QString& text) { receivedByA.append(text); };
    TNUVClient* b = connectedClient(QStringLiteral("B"));
    int overridesOfB = 0;
    b->OnLockingOverride = [&](QObject*, TLockingModule, const QString&, const QString&) {
        ++overridesOfB;
    };

    EXPECT_TRUE(a->GetLocking(lmLagekarte));
    Question seen;
    ModalAnswers modals({answer(QMessageBox::Yes, &seen)});
    EXPECT_TRUE(b->GetLocking(lmLagekarte));
    EXPECT_EQ(rows(), QStringList{QStringLiteral("LAGEKARTE|B|PC1")});
    // The override event travels from B through the server to A, so it cannot be there when
    // GetLocking of B returns; the main loop has to run first.
    ASSERT_EQ(runMainLoop([&] { return !overrides.isEmpty(); }), LoopEnd::Reached);
    EXPECT_EQ(overrides.constFirst().module, lmLagekarte);
    EXPECT_EQ(overrides.constFirst().user, QStringLiteral("B"));
    EXPECT_EQ(overrides.constFirst().computer, QStringLiteral("PC1"));

    // Telegrams of the server to A: only a FORCEDEL naming A at PC1 as the previous holder, with
    // a known module in any letter case, raises the event.
    const char* telegramme[] = {
        "LOCKING|FORCEDEL|lagekarte|C|PC3|A|PC1",   // raises
        "LOCKING|FORCEDEL|KARTE|C|PC3|A|PC1",       // unknown module
        "LOCKING|FORCEDEL|LAGEKARTE|C|PC3|A",       // too short
        "LOCKING|FORCEDEL|LAGEKARTE|C|PC3|A|PC9",   // another computer
        "LOCKING|FORCEDEL|LAGEKARTE|C|PC3|B|PC1",   // another user
        "LOCKING|ADD|LAGEKARTE|A|PC1|A|PC1",        // not a take-over
        "LOCKING|DEL|LAGEKARTE|A|PC1|A|PC1",
        "LOCKING",
    };
    for (const char* t : telegramme) sim.sendTelegramm(1, QString::fromLatin1(t));
    // Most of the telegrams above must have no effect, which cannot be waited for. The marker
    // follows them on the same connection, so once A has received it they have been dealt with.
    sim.sendTelegramm(1, QStringLiteral("TEST|MARKE"));
    ASSERT_EQ(runMainLoop([&] { return receivedByA.contains(QStringLiteral("TEST|MARKE")); }),
              LoopEnd::Reached);
    // One event from the real take-over by B and one from the first telegram of the list make two;
    // any more would mean that a telegram of the list was wrongly accepted.
    ASSERT_EQ(overrides.size(), 2);
    EXPECT_EQ(overrides.at(1).module, lmLagekarte);
    EXPECT_EQ(overrides.at(1).user, QStringLiteral("C"));
    EXPECT_EQ(overrides.at(1).computer, QStringLiteral("PC3"));
    EXPECT_EQ(overridesOfB, 0);

    // A failing handler is swallowed; the connection stays and later telegrams are handled.
    a->OnLockingOverride = [&](QObject*, TLockingModule, const QString&, const QString&) {
        throw nuv::Exception(QStringLiteral("Fehler im Programm"));
    };
    sim.sendTelegramm(1, QStringLiteral("LOCKING|FORCEDEL|LAGEKARTE|C|PC3|A|PC1"));
    // The new version number is the sign of life: it can become 9.9 only if the client still
    // handles telegrams after the handler threw.
    sim.sendTelegramm(1, QStringLiteral("SYSTEM|WELCOME|VERSION|9.9"));
    ASSERT_EQ(runMainLoop([&] { return a->ServerVersion() == QStringLiteral("9.9"); }),
              LoopEnd::Reached);
    EXPECT_TRUE(a->Connected());
}

// What lockingChanged carried, as "<module>|<user>|<computer>", or "<module>|frei".
class LockingChanges {
public:
    explicit LockingChanges(TNUVClient* client) {
        QObject::connect(client, &TNUVClient::lockingChanged, client,
                         [this, client](QObject* sender, const QString& modul,
                                        const std::optional<TLockingHolder>& holder) {
                             EXPECT_EQ(sender, client);
                             if (holder) {
                                 // The moment the telegram went out or came in.
                                 EXPECT_LE(qAbs(holder->Zeit.secsTo(QDateTime::currentDateTime())), 5);
                                 seen << QStringLiteral("%1|%2|%3").arg(modul, holder->Benutzer,
                                                                      holder->Computer);
                             } else {
                                 seen << modul + QStringLiteral("|frei");
                             }
                             // The hook runs after the change has been recorded, so an entry is
                             // kept even if the hook throws. It runs inside the signal, which lets
                             // a test act at that very point of the locking call.
                             if (onChange) onChange();
                         });
    }
    QStringList seen;
    std::function<void()> onChange;
};

TEST_F(LockingTest, HolderIsReadFromTheTable) {
    EXPECT_FALSE(a->LockingHolder(QStringLiteral("LAGEKARTE")).has_value());

    const struct {
        const char* name;
        QString lockdate;
        // A missing date comes back as an invalid QDateTime here, unlike in the lock question,
        // which shows it as 30.12.1899.
        QDateTime zeit;
    } cases[] = {
        {"with date", QStringLiteral("TIMESTAMP '2024-02-03 17:40:05'"),
         QDateTime(QDate(2024, 2, 3), QTime(17, 40, 5))},
        {"without date", QStringLiteral("NULL"), QDateTime()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.isql(QStringLiteral("DELETE FROM LOCKINGS;\nCOMMIT;\n"));
        insertRow(QStringLiteral("B"), QStringLiteral("PC2"), c.lockdate);
        // The identifier in any letter case.
        const std::optional<TLockingHolder> holder = a->LockingHolder(QStringLiteral("Lagekarte"));
        ASSERT_TRUE(holder.has_value());
        EXPECT_EQ(holder->Benutzer, QStringLiteral("B"));
        EXPECT_EQ(holder->Computer, QStringLiteral("PC2"));
        EXPECT_EQ(holder->Zeit, c.zeit);
    }
    // Asking for the holder only reads; the server hears nothing of it.
    EXPECT_EQ(lockingTelegramme(a, 1), QStringList());

    for (const QString& unknown : {QStringLiteral("KARTE"), QString()}) {
        try {
            a->LockingHolder(unknown);
            ADD_FAILURE() << "no error for " << unknown.toStdString();
        } catch (const nuv::ListError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Locking-Identifer unbekannt"));
        }
    }
    // This client is built directly and never opened, so it has no database. Both calls must
    // report that with an exception rather than answer that the module is free.
    TNUVClient notOpened(nullptr);
    for (const std::function<void()>& op : std::initializer_list<std::function<void()>>{
             [&] { notOpened.LockingHolder(QStringLiteral("LAGEKARTE")); },
             [&] { notOpened.TryLocking(QStringLiteral("LAGEKARTE")); }}) {
        try {
            op();
            ADD_FAILURE() << "no error before Open";
        } catch (const nuv::Exception& e) {
            EXPECT_EQ(e.message(), QStringLiteral("Datenbank nicht initalisiert"));
        }
    }
}

// TryLocking takes only a free module or keeps its own, and never asks: an interactive client
// that would show the lock question shows nothing.
TEST_F(LockingTest, TryLockingTakesOnlyAFreeModuleAndNeverAsks) {
    const struct {
        const char* name;
        // Without a value the table stays empty, which is the free module.
        std::optional<std::pair<QString, QString>> row;  // the holder before
        bool taken;
        QStringList telegramme;
        QStringList rowsAfter;
    } cases[] = {
        {"free", std::nullopt, true, {QStringLiteral("LOCKING|ADD|LAGEKARTE|A|PC1")},
         {QStringLiteral("LAGEKARTE|A|PC1")}},
        {"own", std::pair{QStringLiteral("A"), QStringLiteral("PC1")}, true, {},
         {QStringLiteral("LAGEKARTE|A|PC1")}},
        {"another's", std::pair{QStringLiteral("B"), QStringLiteral("PC2")}, false, {},
         {QStringLiteral("LAGEKARTE|B|PC2")}},
        {"same user at another computer", std::pair{QStringLiteral("A"), QStringLiteral("PC2")},
         false, {}, {QStringLiteral("LAGEKARTE|A|PC2")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db.isql(QStringLiteral("DELETE FROM LOCKINGS;\nCOMMIT;\n"));
        if (c.row) insertRow(c.row->first, c.row->second, QStringLiteral("NULL"));
        // The telegrams of the earlier cases stay in the list, so only the part behind this count
        // belongs to the case. After "free" the count is 1, and "own" must then find nothing from
        // position 1 on.
        const qsizetype before = lockingTelegramme(a, 1).size();
        ModalAnswers modals;
        EXPECT_EQ(a->TryLocking(QStringLiteral("lagekarte")), c.taken);
        EXPECT_EQ(modals.shown(), 0);
        EXPECT_EQ(rows(), c.rowsAfter);
        EXPECT_EQ(lockingTelegramme(a, 1).mid(before), c.telegramme);
    }
}

// The holder comes from the telegram's fields, never from the table: these telegrams of the
// server have no row behind them.
TEST_F(LockingTest, ChangeAnnouncedByAnotherNamesTheHolderFromTheTelegram) {
    LockingChanges changes(a);
    QStringList receivedByA;
    a->OnTelegrammRX = [&](QObject*, const QString& text) { receivedByA.append(text); };
    // ADD and FORCEDEL need a user and a computer, and the new holder is in the third pair of
    // fields, as D at PC4 shows; DEL manages with the module alone. An identifier that is unknown
    // or empty, or an unknown verb, raises nothing. The identifier is reported in capitals however
    // it was sent.
    const struct {
        const char* telegramm;
        QStringList seen;
    } cases[] = {
        {"LOCKING|ADD|lagekarte|C|PC3", {QStringLiteral("LAGEKARTE|C|PC3")}},
        {"LOCKING|FORCEDEL|LAGEKARTE|D|PC4|C|PC3", {QStringLiteral("LAGEKARTE|D|PC4")}},
        {"LOCKING|DEL|LAGEKARTE|D|PC4", {QStringLiteral("LAGEKARTE|frei")}},
        {"LOCKING|DEL|LAGEKARTE", {QStringLiteral("LAGEKARTE|frei")}},
        {"LOCKING|ADD|LAGEKARTE|C", {}},
        {"LOCKING|ADD|KARTE|C|PC3", {}},
        {"LOCKING|ADD||C|PC3", {}},
        {"LOCKING|ANDERS|LAGEKARTE|C|PC3", {}},
        {"LOCKING", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.telegramm);
        changes.seen.clear();
        // The marker is numbered because receivedByA is not cleared between cases; a fixed text
        // would end the wait at once from the second case on.
        const QString marke = QStringLiteral("TEST|MARKE|%1").arg(++marken);
        sim.sendTelegramm(1, QString::fromLatin1(c.telegramm));
        sim.sendTelegramm(1, marke);
        ASSERT_EQ(runMainLoop([&] { return receivedByA.contains(marke); }), LoopEnd::Reached);
        EXPECT_EQ(changes.seen, c.seen);
    }
    EXPECT_EQ(rows(), QStringList());
}

// The server relays a client's LOCKING telegrams only to the others: the client hears its own
// changes from itself, each as the telegram names it, right after sending it.
TEST_F(LockingTest, OwnChangesAreHeardAsTheOthersHearThem) {
    LockingChanges changes(a);
    TNUVClient* b = connectedClient(QStringLiteral("B"));
    LockingChanges changesAtB(b);

    EXPECT_TRUE(a->GetLocking(lmLagekarte));
    a->ReleaseLocking(lmLagekarte);
    EXPECT_TRUE(a->TryLocking(QStringLiteral("LAGEKARTE")));
    EXPECT_TRUE(a->TryLocking(QStringLiteral("LAGEKARTE")));  // kept: no change
    // Swaps the holder from A to C directly in the table. No telegram goes out, so neither
    // listener records anything, and the next GetLocking of A finds a stranger and asks.
    insertRow(QStringLiteral("C"), QStringLiteral("PC3"), QStringLiteral("NULL"));
    db.isql(QStringLiteral("DELETE FROM LOCKINGS WHERE BENUTZER = 'A';\nCOMMIT;\n"));
    {
        Question seen;
        ModalAnswers modals({answer(QMessageBox::Yes, &seen)});
        EXPECT_TRUE(a->GetLocking(lmLagekarte));
    }
    // Five entries for five calls, though not one for each: the second TryLocking adds none, and
    // the take-over adds two, since both FORCEDEL and ADD name A as the holder.
    const QStringList expected{
        QStringLiteral("LAGEKARTE|A|PC1"), QStringLiteral("LAGEKARTE|frei"),
        QStringLiteral("LAGEKARTE|A|PC1"),
        // The take-over, then its ADD.
        QStringLiteral("LAGEKARTE|A|PC1"), QStringLiteral("LAGEKARTE|A|PC1")};
    // Compared without running the main loop, because A raised these during its calls. B gets the
    // same list by way of the server and has to wait for it.
    EXPECT_EQ(changes.seen, expected);
    ASSERT_EQ(runMainLoop([&] { return changesAtB.seen.size() >= expected.size(); }),
              LoopEnd::Reached);
    EXPECT_EQ(changesAtB.seen, expected);

    // The module of lmUndefined has no identifier of its own: its lock raises nothing.
    changes.seen.clear();
    EXPECT_TRUE(a->GetLocking(lmUndefined));
    a->ReleaseLocking(lmUndefined);
    EXPECT_EQ(changes.seen, QStringList());
}

// A listener that throws does not keep the statement from following the telegram.
TEST_F(LockingTest, FailingListenerLeavesTheLockingComplete) {
    LockingChanges changes(a);
    changes.onChange = [] { throw nuv::Exception(QStringLiteral("Fehler im Programm")); };
    EXPECT_TRUE(a->TryLocking(QStringLiteral("LAGEKARTE")));
    // The listener threw after the telegram had gone out and before the insert. The row shows that
    // the exception neither reached the caller nor cut TryLocking short.
    EXPECT_EQ(rows(), QStringList{QStringLiteral("LAGEKARTE|A|PC1")});
    a->ReleaseLocking(lmLagekarte);
    EXPECT_EQ(rows(), QStringList());
    EXPECT_EQ(changes.seen,
              (QStringList{QStringLiteral("LAGEKARTE|A|PC1"), QStringLiteral("LAGEKARTE|frei")}));
    EXPECT_EQ(lockingTelegramme(a, 1), (QStringList{QStringLiteral("LOCKING|ADD|LAGEKARTE|A|PC1"),
                                                    QStringLiteral("LOCKING|DEL|LAGEKARTE|A|PC1")}));
}

// The read and the insert hold nothing between them: B tries the free module in the moment
// between A's read and A's insert (A's telegram has gone out, its row is not yet written), and
// both take it. Each is told true, the table holds a row of each, and each hears the other's
// ADD after its own.
TEST_F(LockingTest, TwoWorkstationsTryingAFreeModuleAtOnceBothTakeIt) {
    TNUVClient* b = connectedClient(QStringLiteral("B"));
    LockingChanges changesAtA(a);
    LockingChanges changesAtB(b);
    std::optional<bool> takenByB;
    QStringList rowsInTheWindow;
    changesAtA.onChange = [&] {
        // The hook runs again when A later hears the ADD of B. The value set by the first run
        // keeps B from trying a second time and rowsInTheWindow from being overwritten.
        if (takenByB) return;
        // Read before B acts, so an empty result proves that the hook really runs ahead of A's
        // insert; otherwise the test would not be exercising the window at all.
        rowsInTheWindow = rows();
        takenByB = b->TryLocking(QStringLiteral("LAGEKARTE"));
    };

    EXPECT_TRUE(a->TryLocking(QStringLiteral("LAGEKARTE")));
    EXPECT_EQ(rowsInTheWindow, QStringList());
    // The comparison also fails if the hook never ran, as an empty optional does not equal true.
    EXPECT_EQ(takenByB, true);
    EXPECT_EQ(rows(), (QStringList{QStringLiteral("LAGEKARTE|A|PC1"), QStringLiteral("LAGEKARTE|B|PC1")}));
    // Each client has its own change already; the second entry is the other's ADD, which comes
    // through the server and needs the main loop.
    ASSERT_EQ(runMainLoop([&] {
                  return changesAtA.seen.size() >= 2 && changesAtB.seen.size() >= 2;
              }),
              LoopEnd::Reached);
    EXPECT_EQ(changesAtA.seen,
              (QStringList{QStringLiteral("LAGEKARTE|A|PC1"), QStringLiteral("LAGEKARTE|B|PC1")}));
    EXPECT_EQ(changesAtB.seen,
              (QStringList{QStringLiteral("LAGEKARTE|B|PC1"), QStringLiteral("LAGEKARTE|A|PC1")}));
    EXPECT_EQ(lockingTelegramme(a, 1), QStringList{QStringLiteral("LOCKING|ADD|LAGEKARTE|A|PC1")});
    EXPECT_EQ(lockingTelegramme(b, 2), QStringList{QStringLiteral("LOCKING|ADD|LAGEKARTE|B|PC1")});
}

}  // namespace

