// xml_document.h - CXmlDocument, a small writer of XML documents.
//
// A document is made with Create (root name): an XML declaration
// (version 1.0, encoding utf-8) and the root element. Elements are made
// with CreateElement or CreateTextElement and placed with AppendChild;
// AddTextElement does both. An element that is never appended is not
// saved. Save writes the document as UTF-8 in one step: a temporary file
// in the same folder, flushed to disk and renamed over the target, so a
// crash leaves the old file or the new one, never a torn one.
//
// Results: the operations return false (Create, SetAttribute, AppendChild,
// Save) or an empty element when the document is not created or an
// argument is missing. One thread at a time.
#pragma once

#include <pugixml.hpp>

#include <string>

class CXmlDocument {
public:
    using Element = pugi::xml_node;  // empty (false) when missing

    bool Create(const char *rootName);
    Element Root() const { return root_; }
    Element CreateElement(const char *name);
    Element CreateTextElement(const char *name, const char *text);
    bool SetAttribute(Element element, const char *name, const char *value);
    bool AppendChild(Element parent, Element child);
    Element AddTextElement(Element parent, const char *name, const char *text);
    // Save - the document to `path` (see above); false with the last error
    // set when it could not be written.
    bool Save(const std::string &path);
    // Close - forget the document; Create may start another.
    void Close();

private:
    pugi::xml_document doc_;
    pugi::xml_node root_;
    pugi::xml_node unplaced_;  // holds elements not yet appended
};
