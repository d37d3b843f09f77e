/*
 * Tests the helpers that find pugixml nodes by a path of names, read their text or integer with a
 * default, and run XPath selections. Each test loads its own small document into the fixture's
 * doc. The nodes it works with are handles into that document, valid only as long as doc is
 * neither reloaded nor destroyed.
 */
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <nuv/Exceptions.h>
#include "XMLhelper.h"

namespace {

class XMLhelperTest : public ::testing::Test {
protected:
    void load(const char* xml) { ASSERT_TRUE(doc.load_string(xml)) << xml; }
    static QString name(pugi::xml_node node) { return QString::fromUtf8(node.name()); }

    pugi::xml_document doc;
};

TEST_F(XMLhelperTest, FindNodeByPathFollowsTheFirstMatchingChild) {
    load("<a><b>erst</b><b>zweit</b><c><d>tief</d></c></a>");
    EXPECT_STREQ(FindNodeByPath(doc, {"a", "b"}, false).text().get(), "erst");
    EXPECT_STREQ(FindNodeByPath(doc, {"a", "c", "d"}, false).text().get(), "tief");
    // An empty path takes no step and returns the start node itself.
    EXPECT_EQ(FindNodeByPath(doc, {}, false), doc);
}

TEST_F(XMLhelperTest, FindNodeByPathCreatesMissingNamesOnlyWithTheFlag) {
    load("<a><b/></a>");

    EXPECT_FALSE(FindNodeByPath(doc, {"a", "x", "y"}, false));
    // The lookup above fails at x. This makes sure that it did not leave an x behind on its way.
    EXPECT_FALSE(doc.child("a").child("x")) << "a lookup without the flag changed the document";
    EXPECT_FALSE(FindNodeByPath(doc, {"A"}, false)) << "names are case-sensitive";

    // The existing a is reused, and both missing levels below it are created in one call.
    const pugi::xml_node y = FindNodeByPath(doc, {"a", "x", "y"}, true);
    ASSERT_TRUE(y);
    EXPECT_EQ(name(y), "y");
    EXPECT_EQ(name(y.parent()), "x");
    // pugixml nodes compare by identity, so this proves that y hangs below the original a and not
    // below a second element of that name.
    EXPECT_EQ(y.parent().parent(), doc.child("a"));
    EXPECT_EQ(doc.child("a").last_child(), y.parent()) << "new element not added at the end";
    EXPECT_EQ(FindNodeByPath(doc, {"a", "x", "y"}, false), y);
}

TEST_F(XMLhelperTest, GetNodeTextByPathGivesTheDefaultUnlessThereIsOneText) {
    load(
        "<r><voll>Text</voll><leer></leer><kurz/><cdata><![CDATA[a<b]]></cdata>"
        "<gemischt>x<i>y</i></gemischt><kind><k>z</k></kind></r>");
    // The default stands in for a missing element, for one without text and for one with child
    // elements, even if it has text beside them, as gemischt does. CDATA counts as text.
    const pugi::xml_node r = doc.child("r");
    const struct {
        const char* element;
        QString expected;
    } cases[] = {
        {"voll", "Text"},        {"leer", "vorgabe"}, {"kurz", "vorgabe"},  {"cdata", "a<b"},
        {"gemischt", "vorgabe"}, {"kind", "vorgabe"}, {"fehlt", "vorgabe"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GetNodeText(r, c.element, "vorgabe"), c.expected) << c.element;
    EXPECT_EQ(GetNodeTextByPath(doc, {"r", "kind", "k"}, "vorgabe"), "z");
}

TEST_F(XMLhelperTest, GetNodeIntByPathGivesTheDefaultForAnythingButA32BitInteger) {
    load(
        "<r><n>42</n><neg>-7</neg><abc>abc</abc><leer/><gross>2147483648</gross>"
        "<min>-2147483648</min><bruch>1.5</bruch><hex>$1F</hex><blank>5 "
        "</blank><kind><k>3</k></kind></r>");
    // 99 occurs nowhere in the document, so it can only be the default. gross is one above the
    // largest 32-bit integer, and blank fails because of the space after its 5. hex shows that $1F
    // is read as 31.
    const pugi::xml_node r = doc.child("r");
    const struct {
        const char* element;
        int expected;
    } cases[] = {
        {"n", 42},     {"neg", -7},   {"abc", 99},
        {"leer", 99},  {"gross", 99}, {"min", -2147483647 - 1},
        {"bruch", 99}, {"kind", 99},  {"fehlt", 99},
        {"hex", 31},   {"blank", 99},
    };
    for (const auto& c : cases) EXPECT_EQ(GetNodeInt(r, c.element, 99), c.expected) << c.element;
    EXPECT_EQ(GetNodeIntByPath(doc, {"r", "kind", "k"}, 99), 3);
}

TEST_F(XMLhelperTest, SelectNodesReturnsTheSelectionInDocumentOrder) {
    load("<r><u>1</u><x><u>tief</u></x><u>2</u></r>");
    const pugi::xml_node r = doc.child("r");

    const auto direct = SelectNodes(r, "u");
    ASSERT_TRUE(direct);
    ASSERT_EQ(direct->size(), 2u);
    EXPECT_STREQ((*direct)[0].node().text().get(), "1");
    EXPECT_STREQ((*direct)[1].node().text().get(), "2");

    // A leading // searches from the document root at any depth, so the nested u is found too and
    // comes second, in document order.
    const auto all = SelectNodes(r, "//u");
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_STREQ((*all)[1].node().text().get(), "tief");

    // No match still gives a result, just an empty one. That differs from the null node below,
    // which gives none, and from a malformed expression, which throws.
    const auto none = SelectNodes(r, "fehlt");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    EXPECT_FALSE(SelectNodes(pugi::xml_node(), "u"));
    EXPECT_THROW(SelectNodes(r, "u[["), nuv::Exception);
}

}  // namespace
