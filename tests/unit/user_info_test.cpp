/*
 * Checks how nuv::DecodeUserInfo turns a Base64 text with an XML document inside into a list of
 * TNUVUserInfo, and how it fails. Documents that must succeed are written as XML and encoded just
 * before the call, while the failure cases carry the finished Base64 so that this layer can be
 * broken too. Both tests pass in a list that already holds an entry: success has to replace it,
 * and failure has to leave the list empty. Failures are told apart by their message and by whether
 * the exception is a ConversionError.
 */
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <ostream>

#include <nuv/Exceptions.h>
#include <nuv/NUVUserInfo.h>

// GoogleTest finds this function through the namespace of its argument type, so it has to stand in
// the global namespace beside TNUVUserInfo. Inside the unnamed namespace below it would not be
// found, and a failed comparison would not show the users in this readable form.
void PrintTo(const TNUVUserInfo& u, std::ostream* os) {
    *os << (u.UserName + '/' + u.Terminal + '/' + u.App).toStdString();
}

namespace {

// The bytes are UTF-8 whatever encoding the XML declaration names. That is how the case
// DeclaredLatin1StillReadAsUtf8 gets a document whose declaration contradicts its content. Base64
// is plain ASCII, so reading it as Latin-1 loses nothing.
QString encoded(const QString& xml) { return QString::fromLatin1(xml.toUtf8().toBase64()); }

// All three parameters have the same type, so the compiler does not notice a swap; the order is
// name, terminal, app.
TNUVUserInfo user(const QString& name, const QString& terminal, const QString& app) {
    TNUVUserInfo info;
    info.Init(name, terminal, app);
    return info;
}

struct DecodeCase {
    const char* name;
    QString xml;
    QList<TNUVUserInfo> expected;
};

// Stands in the same namespace as DecodeCase so that GoogleTest finds it, and prints the case name
// in place of the whole document.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeUserInfoTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUserInfoTest, ListsTheDirectUsersOfTheRootInDocumentOrder) {
    const DecodeCase& c = GetParam();
    // If DecodeUserInfo appended to the list instead of replacing its content, this old entry
    // would appear in the comparison.
    QList<TNUVUserInfo> result{user("alt", "alt", "alt")};
    nuv::DecodeUserInfo(encoded(c.xml), result);
    EXPECT_EQ(result, c.expected);
}

// A user with a missing child is still listed, with an empty string in that place. The same holds
// for a child that wraps its text in an element: <name><b>meier</b></name> gives an empty name.
// Only users directly below the root count, so the one inside gruppe is left out. Versions above 1
// are accepted, 1.5 among them.
INSTANTIATE_TEST_SUITE_P(
    Documents, DecodeUserInfoTest,
    ::testing::Values(
        DecodeCase{"EmptyList", "<NUVuserinfo version=\"1\"/>", {}},
        DecodeCase{"TwoUsersInOrder",
                   "<NUVuserinfo version=\"1\">"
                   "<user><name>meier</name><terminal>LS-01</terminal><app>Einsatz</app></user>"
                   "<user><name>schulz</name><terminal>LS-02</terminal><app>Lagekarte</app></user>"
                   "</NUVuserinfo>",
                   {user("meier", "LS-01", "Einsatz"), user("schulz", "LS-02", "Lagekarte")}},
        DecodeCase{"MissingTerminalIsEmpty",
                   "<NUVuserinfo version=\"1\"><user><name>meier</name><app>Einsatz</app></user>"
                   "</NUVuserinfo>",
                   {user("meier", "", "Einsatz")}},
        DecodeCase{"ChildHoldingElementsIsEmpty",
                   "<NUVuserinfo version=\"1\"><user><name><b>meier</b></name>"
                   "<terminal>LS-01</terminal><app>Einsatz</app></user></NUVuserinfo>",
                   {user("", "LS-01", "Einsatz")}},
        DecodeCase{"NestedUserNotListed",
                   "<NUVuserinfo version=\"1\"><user><name>oben</name></user>"
                   "<gruppe><user><name>tief</name></user></gruppe></NUVuserinfo>",
                   {user("oben", "", "")}},
        DecodeCase{"OtherElementsAndAttributesIgnored",
                   "<NUVuserinfo version=\"1\" server=\"x\"><info>nichts</info>"
                   "<user id=\"4\"><name>meier</name><rolle>Disponent</rolle>"
                   "<terminal>LS-01</terminal><app>Einsatz</app></user></NUVuserinfo>",
                   {user("meier", "LS-01", "Einsatz")}},
        DecodeCase{"Utf8Umlauts",
                   QString::fromUtf8("<NUVuserinfo version=\"1\"><user><name>Jürgen Größ</name>"
                                     "<terminal>Leitstelle Süd</terminal><app>Ärzte</app>"
                                     "</user></NUVuserinfo>"),
                   {user(QString::fromUtf8("Jürgen Größ"), QString::fromUtf8("Leitstelle Süd"),
                         QString::fromUtf8("Ärzte"))}},
        DecodeCase{"DeclaredLatin1StillReadAsUtf8",
                   QString::fromUtf8("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                     "<NUVuserinfo version=\"1\"><user><name>Jörg</name></user>"
                                     "</NUVuserinfo>"),
                   {user(QString::fromUtf8("Jörg"), "", "")}},
        DecodeCase{"HigherAndFractionalVersionAccepted",
                   "<NUVuserinfo version=\"1.5\"><user><name>a</name></user></NUVuserinfo>",
                   {user("a", "", "")}}),
    [](const auto& info) { return std::string(info.param.name); });

// Conversion requires the exception to be a ConversionError, and Plain requires that it is not
// one.
enum class Kind { Plain, Conversion };

struct FailureCase {
    const char* name;
    // Handed to DecodeUserInfo unchanged. Cases about the XML build it with encoded(), those about
    // Base64 write it out by hand.
    QString base64;
    Kind kind;
    QString message;  // exact text; a prefix when prefixOnly
    // Set for parser errors, where only the start of the message is fixed and the details after it
    // are left open.
    bool prefixOnly;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class DecodeUserInfoFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(DecodeUserInfoFailureTest, ThrowsTheDocumentedTextAndLeavesNoUsers) {
    const FailureCase& c = GetParam();
    // The entry gives the final check its force: a list that started empty would also be empty if
    // the failing call never touched it.
    QList<TNUVUserInfo> result{user("alt", "alt", "alt")};
    try {
        nuv::DecodeUserInfo(c.base64, result);
        // FAIL() also returns from the test, so the check after the catch block is reached only
        // when an exception was thrown.
        FAIL() << "no error raised";
    } catch (const nuv::Exception& e) {
        if (c.prefixOnly)
            EXPECT_TRUE(e.message().startsWith(c.message)) << e.message().toStdString();
        else
            EXPECT_EQ(e.message(), c.message);
        // Both sides are bools, so the check works in both directions: a Plain case fails if a
        // ConversionError arrives, and a Conversion case fails if another exception does.
        EXPECT_EQ(dynamic_cast<const nuv::ConversionError*>(&e) != nullptr,
                  c.kind == Kind::Conversion);
    }
    EXPECT_TRUE(result.isEmpty());
}

// Expected for a wrong root name, for the right name in other letter case, and for the right
// element one level too deep.
const QString kNoRoot = QStringLiteral("XML-Datenfehler: Wurzelknoten mit Namen nicht gefunden");
const QString kVersion = QStringLiteral("XML-Datenfehler: Wurzelknoten hat die falsche Version");
const QString kBase64 = QStringLiteral("Base64-Datenfehler: ungültige Zeichen oder Länge");

INSTANTIATE_TEST_SUITE_P(
    Documents, DecodeUserInfoFailureTest,
    ::testing::Values(
        FailureCase{"WrongRootName", encoded("<userinfo version=\"1\"/>"), Kind::Plain, kNoRoot,
                    false},
        FailureCase{"RootNameInOtherCase", encoded("<NUVUserInfo version=\"1\"/>"), Kind::Plain,
                    kNoRoot, false},
        FailureCase{"RootNestedBelowAnotherElement", encoded("<a><NUVuserinfo version=\"1\"/></a>"),
                    Kind::Plain, kNoRoot, false},
        FailureCase{"VersionZero", encoded("<NUVuserinfo version=\"0\"/>"), Kind::Plain, kVersion,
                    false},
        FailureCase{"VersionNegative", encoded("<NUVuserinfo version=\"-2\"/>"), Kind::Plain,
                    kVersion, false},
        FailureCase{"VersionMissing", encoded("<NUVuserinfo><user/></NUVuserinfo>"), Kind::Plain,
                    kVersion, false},
        FailureCase{"VersionNotANumber", encoded("<NUVuserinfo version=\"eins\"/>"),
                    Kind::Conversion, QStringLiteral("'eins' ist kein gültiger Gleitkommawert"),
                    false},
        FailureCase{"MalformedXml", encoded("<NUVuserinfo version=\"1\"><user></NUVuserinfo>"),
                    Kind::Plain, QStringLiteral("XML-Parserfehler: "), true},
        FailureCase{"EmptyDocument", QString(), Kind::Plain, QStringLiteral("XML-Parserfehler: "),
                    true},
        FailureCase{"Base64WithForeignCharacter", QStringLiteral("PE5VVnVzZXJpbmZv$"), Kind::Plain,
                    kBase64, false},
        FailureCase{"Base64WithBlank", QStringLiteral("PE5V VnVz"), Kind::Plain, kBase64, false},
        FailureCase{"Base64WithPaddingInside", QStringLiteral("QU=I"), Kind::Plain, kBase64, false},
        FailureCase{"Base64NonLatin1", QString::fromUtf8("QUJ€"), Kind::Plain, kBase64, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Documents that the XML parser itself reads without complaint, each listing a user: only the
// well-formedness check stands between them and a user list made up of half a document.
FailureCase notWellFormed(const char* name, const QString& xml) {
    // encoded() makes sure the Base64 layer is valid, so the expected failure can come only from
    // the XML inside.
    return FailureCase{name, encoded(xml), Kind::Plain, QStringLiteral("XML-Parserfehler: "), true};
}

// Runs the same failure test a second time, and the separate prefix keeps these names apart from
// the Documents group. XML demands one root with no text beside it, unique attribute names and
// declared entities. It also bars most control characters, from attribute values as well as from
// text, hence a case for each place.
INSTANTIATE_TEST_SUITE_P(
    NotWellFormed, DecodeUserInfoFailureTest,
    ::testing::Values(
        notWellFormed("BareAmpersand",
                      "<NUVuserinfo version=\"1\"><user><name>Meier & Sohn</name></user>"
                      "</NUVuserinfo>"),
        notWellFormed("UndeclaredEntity",
                      "<NUVuserinfo version=\"1\"><user><name>&meier;</name></user>"
                      "</NUVuserinfo>"),
        notWellFormed("SecondRoot",
                      "<NUVuserinfo version=\"1\"><user><name>meier</name></user></NUVuserinfo>"
                      "<NUVuserinfo version=\"1\"><user><name>schulz</name></user>"
                      "</NUVuserinfo>"),
        notWellFormed("TextBesideTheRoot",
                      "<NUVuserinfo version=\"1\"><user><name>meier</name></user></NUVuserinfo>"
                      "Rest"),
        notWellFormed("DuplicateAttribute",
                      "<NUVuserinfo version=\"1\" version=\"2\"><user><name>meier</name></user>"
                      "</NUVuserinfo>"),
        notWellFormed("ControlCharacterInText",
                      "<NUVuserinfo version=\"1\"><user><name>mei\x01er</name></user>"
                      "</NUVuserinfo>"),
        notWellFormed("ControlCharacterInAttribute",
                      "<NUVuserinfo version=\"1\" server=\"a\x1b\"><user><name>meier</name>"
                      "</user></NUVuserinfo>")),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
