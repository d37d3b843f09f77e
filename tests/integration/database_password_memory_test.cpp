#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "FirebirdTestDatabase.h"
#include <nuv/NUVDatabase.h>

namespace {

using nuv::test::FirebirdTestDatabase;

// The password is held by the test only masked, so that the scan finds the library's copies and
// none of the test's own; it is unmasked into buffers that are overwritten at once.
constexpr char kMask = 0x5A;
constexpr std::size_t kPasswordLength = 24;

struct MaskedPassword {
    std::array<char, kPasswordLength> masked{};

    MaskedPassword() {
        static constexpr char kLetters[] =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (char& c : masked)
            c = char(kLetters[QRandomGenerator::system()->bounded(int(sizeof kLetters - 1))] ^ kMask);
    }
    // Calls use(plain, length) with the password in a buffer of its own that is overwritten after.
    template <class Use>
    void withPlain(Use&& use) const {
        std::array<char, kPasswordLength> plain;
        for (std::size_t i = 0; i < kPasswordLength; ++i) plain[i] = char(masked[i] ^ kMask);
        use(plain.data(), plain.size());
        explicit_bzero(plain.data(), plain.size());
    }
};

// How often the password stands in the process's memory, as Latin-1 bytes and as UTF-16 code
// units: every readable mapping is read through /proc/self/mem, the scan's own buffer excepted.
struct Found {
    int latin1 = 0;
    int utf16 = 0;
};

Found scanOwnMemory(const MaskedPassword& password) {
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kOverlap = 2 * kPasswordLength;
    void* mapped = ::mmap(nullptr, kChunk + kOverlap, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        ADD_FAILURE() << "no buffer for the scan";
        return {};
    }
    auto* buffer = static_cast<unsigned char*>(mapped);
    const auto bufferBegin = reinterpret_cast<std::uintptr_t>(buffer);
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0) << "cannot open /proc/self/mem";
    // Read the map whole first: reading it while mappings change (the scan's own reads of the
    // file) would skip or repeat lines.
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges;
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            std::uintptr_t begin = 0, end = 0;
            char perms[5] = {};
            if (std::sscanf(line.c_str(), "%lx-%lx %4s", &begin, &end, perms) != 3) continue;
            if (perms[0] != 'r' || line.find("[vvar]") != std::string::npos ||
                line.find("[vsyscall]") != std::string::npos || begin == bufferBegin)
                continue;
            ranges.emplace_back(begin, end);
        }
    }
    const auto matchesAt = [&](const unsigned char* p, std::size_t step) {
        for (std::size_t i = 0; i < kPasswordLength; ++i) {
            if (char(p[i * step] ^ kMask) != password.masked[i]) return false;
            if (step == 2 && p[i * step + 1] != 0) return false;
        }
        return true;
    };
    Found found;
    for (const auto& [begin, end] : ranges) {
        // Each chunk is read with the start of the next, so that a copy across their border is
        // found; it is counted in the chunk where it starts.
        for (std::uintptr_t at = begin; at < end; at += kChunk) {
            const std::size_t length = std::min<std::size_t>(kChunk + kOverlap, end - at);
            const ssize_t got = ::pread(mem, buffer, length, off_t(at));
            if (got <= 0) break;
            const std::size_t starts = std::min<std::size_t>(std::size_t(got), kChunk);
            for (std::size_t i = 0; i < starts; ++i) {
                if (i + kPasswordLength <= std::size_t(got) && matchesAt(buffer + i, 1))
                    ++found.latin1;
                if (i + 2 * kPasswordLength <= std::size_t(got) && matchesAt(buffer + i, 2))
                    ++found.utf16;
            }
        }
    }
    ::close(mem);
    explicit_bzero(buffer, kChunk + kOverlap);
    ::munmap(mapped, kChunk + kOverlap);
    return found;
}

// A database user of the test's own with a random password, so that no other copy of it exists
// anywhere: the user is made by isql-fb, which reads the password from a file written here.
class PasswordInMemory : public ::testing::Test {
protected:
    void SetUp() override {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const std::string script = folder.filePath(QStringLiteral("user.sql")).toStdString();
        password.withPlain([&](const char* plain, std::size_t length) {
            std::string text = "CREATE USER " + user.toStdString() + " PASSWORD '" +
                               std::string(plain, length) + "';\n";
            const int fd = ::open(script.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
            ::close(fd);
            explicit_bzero(text.data(), text.size());
        });
        fdb.isql(QStringLiteral("INPUT '%1';\nGRANT SELECT ON OPTIONEN TO USER %2;\n")
                     .arg(QString::fromStdString(script), user));
        created = true;
        db.SetServerName(fdb.host());
        db.SetServerPort(fdb.port());
        db.SetDatabaseName(fdb.path());
        db.SetUsername(user);
        password.withPlain([&](const char* plain, std::size_t length) {
            db.SetPassword(QString::fromLatin1(plain, qsizetype(length)));
        });
    }
    void TearDown() override {
        db.CloseDatabase();
        if (created) fdb.isql(QStringLiteral("DROP USER %1;\n").arg(user));
    }

    FirebirdTestDatabase fdb;
    const QString user = QStringLiteral("NUVMEM_") +
                         QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper();
    MaskedPassword password;
    bool created = false;
    TNUVDatabase db{nullptr};
};

// A core dump showed the database password in Latin-1 and in UTF-16 long after the attach. Once
// the attach is made, the component's Password setting is the only copy the library keeps.
TEST_F(PasswordInMemory, OnlyThePasswordSettingIsLeftOnceTheAttachIsMade) {
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer reserves terabytes for its shadow and its allocator, and reading them
    // through /proc/self/mem takes hours; the normal build runs the scan.
    GTEST_SKIP() << "the scan of the whole memory is not run under AddressSanitizer";
#endif
    const Found before = scanOwnMemory(password);
    EXPECT_EQ(before.utf16, 1) << "the setting, as the scan must find it";
    EXPECT_EQ(before.latin1, 0);

    db.OpenDatabase();
    ASSERT_TRUE(db.Connected());
    const Found connected = scanOwnMemory(password);
    EXPECT_EQ(connected.utf16, 1);
    EXPECT_EQ(connected.latin1, 0);

    // A worker attachment of Run shares the setting's text too, and keeps it while attached.
    const QFuture<TNUVQueryResult> worked =
        db.RunQuery(QStringLiteral("SELECT COUNT(*) FROM OPTIONEN"));
    ASSERT_EQ(worked.result().Rows.size(), 1);
    const Found working = scanOwnMemory(password);
    EXPECT_EQ(working.utf16, 1);
    EXPECT_EQ(working.latin1, 0);

    db.CloseDatabase();
    const Found closed = scanOwnMemory(password);
    EXPECT_EQ(closed.utf16, 1);
    EXPECT_EQ(closed.latin1, 0);
}

}  // namespace
