// status_list.cpp - the status list model and the status file.
#include "service/status_list.h"

#include "platform/core/paths.h"
#include "platform/files/replace_file.h"
#include "service/resource_format.h"

#include <cstdarg>
#include <cstdio>

namespace {

// SplitFields - the line-feed-separated fields of a resource text.
std::vector<std::string> SplitFields(const std::string &text)
{
    // Splits at every line feed and always returns at least one field: "" gives {""}, "a\nb" gives
    // {"a","b"}, and a trailing line feed adds a final empty field.
    std::vector<std::string> fields;
    size_t pos = 0;
    for (;;) {
        size_t lf = text.find('\n', pos);
        fields.push_back(text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos));
        if (lf == std::string::npos)
            return fields;
        pos = lf + 1;
    }
}

std::string FormatV(const char *format, va_list args)
{
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, format, args);
    return buf;
}

}  // namespace

CStatusListCtrl::CStatusListCtrl(StringLoader loader) : loader_(std::move(loader)) {}

BOOL CStatusListCtrl::AddColumnsFromResource(UINT id)
{
    std::string text;
    if (!loader_ || !loader_(id, text))
        return FALSE;
    std::lock_guard<std::mutex> guard(lock_);
    for (auto &field : SplitFields(text))
        headers_.push_back(field);
    // Rows added before these columns are widened to the new column count, so every row keeps one
    // cell per header.
    for (auto &row : rows_)
        row.cells.resize(headers_.size());
    changed_ = true;
    return TRUE;
}

void CStatusListCtrl::AddRowsFromResource(const UINT *rowIds)
{
    for (; rowIds && *rowIds; ++rowIds) {
        std::string text;
        // The resource is loaded before the lock is taken, so the loader never runs under the
        // list's mutex. The lock is then taken once per row, so a reader can see a partly built
        // list between rows.
        bool found = loader_ && loader_(*rowIds, text);
        std::lock_guard<std::mutex> guard(lock_);
        // A row always gets exactly one cell per current column: fields beyond that are dropped,
        // and columns without a field stay empty.
        Row row{*rowIds, std::vector<std::string>(headers_.size())};
        if (found) {
            auto fields = SplitFields(text);
            for (size_t i = 0; i < fields.size() && i < row.cells.size(); ++i)
                row.cells[i] = fields[i];
        }
        rows_.push_back(std::move(row));
        changed_ = true;
    }
}

// SetCell - write one cell under the list's mutex; a change marks the list.
BOOL CStatusListCtrl::SetCell(UINT rowId, int column, const std::string &text)
{
    std::lock_guard<std::mutex> guard(lock_);
    for (auto &row : rows_) {
        if (row.id != rowId)
            continue;
        // Callers count from the value column: column -1 is cells[0] (the label) and column 0 is
        // cells[1]. With three headers, column 2 maps to sub 3, which is not below 3, so the call
        // fails.
        int sub = column + 1;
        if (sub < 0 || static_cast<size_t>(sub) >= row.cells.size())
            return FALSE;
        // Writing the text a cell already holds leaves changed_ alone, so repeated identical
        // writes cause no save.
        if (row.cells[sub] != text) {
            row.cells[sub] = text;
            changed_ = true;
        }
        return TRUE;
    }
    return FALSE;
}

BOOL CStatusListCtrl::SetRowText(UINT rowId, const char *text, int column)
{
    return SetCell(rowId, column, text ? text : "");
}

BOOL CStatusListCtrl::SetRowMessage(UINT rowId, UINT msgId, int column)
{
    std::string text;
    if (!loader_ || !loader_(msgId, text))
        return FALSE;
    return SetCell(rowId, column, text);
}

BOOL CStatusListCtrl::SetRowFormatted(UINT rowId, int column, UINT formatId, unsigned number)
{
    std::string format;
    // The loaded format goes through FormatTakes before snprintf sees the number; a refused format
    // leaves the cell unchanged.
    if (!loader_ || !loader_(formatId, format) || !FormatTakes(format.c_str(), "u"))
        return FALSE;
    char buf[1024];
    std::snprintf(buf, sizeof buf, format.c_str(), number);
    return SetCell(rowId, column, buf);
}

BOOL CStatusListCtrl::SetRowPrintf(UINT rowId, int column, const char *format, ...)
{
    if (!format)
        return FALSE;
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return SetCell(rowId, column, text);
}

BOOL CStatusListCtrl::SetRowLabelFromResource(UINT rowId, UINT labelId)
{
    std::string text;
    if (!loader_ || !loader_(labelId, text))
        return FALSE;
    // SplitFields always returns at least one field, so [0] exists even for an empty resource;
    // only the resource's first line becomes the label.
    return SetCell(rowId, -1, SplitFields(text)[0]);
}

BOOL CStatusListCtrl::SaveToFile(const char *path)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!changed_)
        return TRUE;

    /*
     * Header: the column headers joined with "|". Rows: the row id, then
     * "|" and each cell, so a row line has one field more than the header.
     */
    std::string header;
    // Worked example: headers {"Name","Value"} and row 1002 with cells {"MTA service","Idle"} give
    // the lines "Name|Value" and "1002|MTA service|Idle".
    for (size_t i = 0; i < headers_.size(); ++i)
        header += (i ? "|" : "") + headers_[i];
    // With no columns nothing is written, and changed_ stays set.
    if (header.empty())
        return FALSE;
    std::string text = header + "\r\n";
    for (const auto &row : rows_) {
        text += std::to_string(row.id);
        for (const auto &cell : row.cells)
            text += "|" + cell;
        text += "\r\n";
    }

    /*
     * Replace the file atomically: other programs read it while we write.
     */
    std::string target = path ? std::string(path) : velt::platform::ProgramFolder() + "/mtastat.txt";
    // On failure changed_ stays true, so the next call writes again. The mutex is held throughout,
    // so no cell change can land between building the text and clearing the flag.
    if (!velt::platform::ReplaceFileContents(target, text))
        return FALSE;
    changed_ = false;
    return TRUE;
}

void CStatusListCtrl::MarkChanged()
{
    std::lock_guard<std::mutex> guard(lock_);
    changed_ = true;
}

std::string CStatusListCtrl::GetCell(UINT rowId, int column) const
{
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto &row : rows_) {
        int sub = column + 1;
        if (row.id == rowId && sub >= 0 && static_cast<size_t>(sub) < row.cells.size())
            return row.cells[sub];
    }
    return {};
}

bool CStatusListCtrl::IsChanged() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return changed_;
}
