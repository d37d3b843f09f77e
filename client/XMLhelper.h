#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <pugixml.hpp>

// Small helpers on the XML document model. A path is an ordered list of element names: the
// first is looked up among the start node's children, each following one among the children
// of the node found before. Names are compared exactly (case-sensitive). An empty (null)
// pugi::xml_node stands for "no node".

// The node at the end of Path, or no node when a name is not found. With CreateMissing every
// missing name is added as a new element after the current node's last child, so the result
// is only empty when Start is. An empty path returns Start.
pugi::xml_node FindNodeByPath(pugi::xml_node Start, const QStringList& Path, bool CreateMissing);

// The text of the node at Path. Default when the node is missing, its text is empty, or it
// holds anything but a single piece of text (child elements, comments ...). Never throws.
QString GetNodeTextByPath(pugi::xml_node Start, const QStringList& Path, const QString& Default);
QString GetNodeText(pugi::xml_node Start, const QString& Name, const QString& Default);

// The text of the node at Path converted by the system's standard conversion (nuv::strToInt:
// signed 32-bit, decimal or "$"/"0x" hexadecimal). Default when the node is missing, holds no
// single text or the text does not convert. Never throws.
int GetNodeIntByPath(pugi::xml_node Start, const QStringList& Path, int Default);
int GetNodeInt(pugi::xml_node Start, const QString& Name, int Default);

// The nodes the XPath expression selects from Start, in document order, or no list when Start
// is empty. An expression that is not valid XPath throws nuv::Exception with the XPath
// compiler's description.
std::optional<pugi::xpath_node_set> SelectNodes(pugi::xml_node Start, const QString& XPath);
