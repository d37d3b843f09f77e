/*
 * Walks and extends a pugixml tree by element names and reads values from it. Lookups go through
 * FindNodeByPath, then singleText decides whether the node has one usable text; the single-name
 * functions pass a one-element path. Misses become the caller's default, while a failing XPath
 * expression becomes a nuv::Exception.
 */
#include "XMLhelper.h"

#include <nuv/Exceptions.h>
#include <nuv/StrToInt.h>

namespace {

// The text of an element that holds nothing or exactly one piece of text; anything else has no
// single text, as the document model reports for mixed or nested content.
std::optional<QString> singleText(pugi::xml_node node) {
    switch (node.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata:
            return QString::fromUtf8(node.value());
        case pugi::node_element: {
            const pugi::xml_node child = node.first_child();
            // An element without children has an empty text, which is distinct from having no
            // single text.
            if (!child) return QString();
            if (child.next_sibling()) return std::nullopt;
            if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata)
                return std::nullopt;
            return QString::fromUtf8(child.value());
        }
        default:
            return std::nullopt;
    }
}

}  // namespace

pugi::xml_node FindNodeByPath(pugi::xml_node Start, const QStringList& Path, bool CreateMissing) {
    pugi::xml_node current = Start;
    for (const QString& name : Path) {
        const QByteArray utf8 = name.toUtf8();
        // The first child of that name is taken without backtracking: a later sibling holding the
        // rest of the path is not tried.
        pugi::xml_node found = current.child(utf8.constData());
        if (!found) {
            if (!CreateMissing) return {};
            // For the path a, b, c with only a present, b is appended to a and then c to the new
            // b.
            found = current.append_child(utf8.constData());
        }
        current = found;
    }
    return current;
}

QString GetNodeTextByPath(pugi::xml_node Start, const QStringList& Path, const QString& Default) {
    const pugi::xml_node node = FindNodeByPath(Start, Path, false);
    if (!node) return Default;
    const std::optional<QString> text = singleText(node);
    if (!text || text->isEmpty()) return Default;
    return *text;
}

QString GetNodeText(pugi::xml_node Start, const QString& Name, const QString& Default) {
    return GetNodeTextByPath(Start, QStringList{Name}, Default);
}

int GetNodeIntByPath(pugi::xml_node Start, const QStringList& Path, int Default) {
    const pugi::xml_node node = FindNodeByPath(Start, Path, false);
    if (!node) return Default;
    const std::optional<QString> text = singleText(node);
    if (!text) return Default;
    return nuv::strToInt(*text).value_or(Default);
}

int GetNodeInt(pugi::xml_node Start, const QString& Name, int Default) {
    return GetNodeIntByPath(Start, QStringList{Name}, Default);
}

std::optional<pugi::xpath_node_set> SelectNodes(pugi::xml_node Start, const QString& XPath) {
    // This comes before the expression is compiled, so an invalid one goes unreported when Start
    // is empty.
    if (!Start) return std::nullopt;
    try {
        // An expression that matches nothing gives an empty set, not nullopt.
        return Start.select_nodes(XPath.toUtf8().constData());
    } catch (const pugi::xpath_exception& e) {
        throw nuv::Exception(
            QStringLiteral("XPath-Fehler: %1 (%2)").arg(QString::fromUtf8(e.what()), XPath));
    }
}
