// xml_document.cpp - CXmlDocument over pugixml, saved atomically.
#include "sms/xml_document.h"

#include "platform/files/replace_file.h"

#include <sstream>

// Close runs first, so a second Create, or one that fails on an empty name, discards the earlier
// document.
bool CXmlDocument::Create(const char *rootName)
{
    Close();
    if (!rootName || !*rootName)
        return false;
    pugi::xml_node decl = doc_.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    root_ = doc_.append_child(rootName);
    // Created but not yet appended elements live under this sibling of the root, so pugixml owns
    // them until AppendChild moves them.
    unplaced_ = doc_.append_child("unplaced");
    return root_ && unplaced_;
}

CXmlDocument::Element CXmlDocument::CreateElement(const char *name)
{
    if (!unplaced_ || !name || !*name)
        return Element();
    return unplaced_.append_child(name);
}

CXmlDocument::Element CXmlDocument::CreateTextElement(const char *name, const char *text)
{
    Element e = CreateElement(name);
    if (e && text)
        e.text().set(text);
    return e;
}

bool CXmlDocument::SetAttribute(Element element, const char *name, const char *value)
{
    // Setting an existing attribute overwrites its value rather than adding a second one with the
    // same name.
    if (!element || !name || !*name)
        return false;
    pugi::xml_attribute a = element.attribute(name);
    if (!a)
        a = element.append_attribute(name);
    // A null value is stored as an empty string, not rejected.
    return a.set_value(value ? value : "");
}

bool CXmlDocument::AppendChild(Element parent, Element child)
{
    if (!parent || !child)
        return false;
    // append_move takes the child out of unplaced_ (or its current parent) and puts it under
    // `parent`.
    return static_cast<bool>(parent.append_move(child));
}

CXmlDocument::Element CXmlDocument::AddTextElement(Element parent, const char *name, const char *text)
{
    Element e = CreateTextElement(name, text);
    // When the move fails, the element stays under unplaced_ and is never saved.
    return AppendChild(parent, e) ? e : Element();
}

// Save - print the declaration and the root (not the unplaced elements)
// and replace the file with it.
bool CXmlDocument::Save(const std::string &path)
{
    if (!root_)
        return false;
    std::ostringstream out;
    // Create appends the declaration first, so copying only the first child and root_ leaves
    // unplaced_ out of the file.
    pugi::xml_document copy;
    copy.append_copy(doc_.first_child());  // the declaration
    copy.append_copy(root_);
    copy.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return velt::platform::ReplaceFileContents(path, out.str());
}

void CXmlDocument::Close()
{
    // reset frees every node, so the cached handles are cleared to keep them from pointing into
    // the old tree.
    doc_.reset();
    root_ = pugi::xml_node();
    unplaced_ = pugi::xml_node();
}
