// status_list.h - the status list: the rows of the status window and the
// status file "mtastat.txt" that mirrors them.
//
// CStatusListCtrl is the list control of the status window, kept as a model
// that works without a display: a few columns (headers from a resource
// string, fields separated by line feeds) and fixed rows, each known by its
// row id, with column 0 holding the row's label and column 1 its value.
// Threads rewrite cells; a cell write marks the list changed only when the
// text really changes, and SaveToFile writes the status file only when the
// list changed (or was marked changed).
//
// The status file is read by other programs while the service runs, so it
// is never created anew in place: it is written to a temporary name and
// renamed over the old one (platform/files/replace_file.h). A reader sees
// the old or the new file, never a partial or missing one.
//
// Every operation may be called from any thread: the list has its own mutex,
// held for one cell write or one save and never while calling out.
#pragma once

#include "platform/core/wintypes.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// StringLoader - loads the string resource `id` into `text`; false when missing.
using StringLoader = std::function<bool(UINT id, std::string &text)>;

class CStatusListCtrl {
public:
    explicit CStatusListCtrl(StringLoader loader);

    // AddColumnsFromResource - one column per line-feed-separated field of
    // string resource `id`. FALSE when the resource is missing.
    BOOL AddColumnsFromResource(UINT id);
    // AddRowsFromResource - one row per id of the zero-terminated list: the
    // row's string resource holds its label and, optionally, initial cells
    // (field i fills column i while i is below the column count). A missing
    // resource gives a row with empty cells.
    void AddRowsFromResource(const UINT *rowIds);

    // SetRowText - column 0 is the value column, -1 the label column.
    // TRUE when the row (and the column) exists.
    BOOL SetRowText(UINT rowId, const char *text, int column = 0);
    // SetRowMessage - the text of string resource `msgId`; FALSE (row
    // unchanged) when the resource is missing.
    BOOL SetRowMessage(UINT rowId, UINT msgId, int column = 0);
    // SetRowFormatted - string resource `formatId` used as a printf format
    // with one number; FALSE (the cell unchanged) when the resource is
    // missing or is not a format of exactly one number (resource_format.h).
    BOOL SetRowFormatted(UINT rowId, int column, UINT formatId, unsigned number);
    // SetRowPrintf - a literal printf format (at most 1024 characters result).
    BOOL SetRowPrintf(UINT rowId, int column, const char *format, ...);

    // SaveToFile - when changed, write the list to `path` (null: "mtastat.txt"
    // in the program's folder) and clear the changed flag. TRUE when written
    // or unchanged; FALSE when the file cannot be written (the flag stays set,
    // so the next call tries again) or the header line is empty.
    BOOL SaveToFile(const char *path);
    // MarkChanged - the next save writes even without a change of text.
    void MarkChanged();

    // GetCell - the text of a cell (same column numbering), "" when missing.
    std::string GetCell(UINT rowId, int column = 0) const;
    bool IsChanged() const;
    // Rename the label of a row (used for the AD-mode label of row 1002).
    BOOL SetRowLabelFromResource(UINT rowId, UINT labelId);

private:
    struct Row {
        UINT id;
        std::vector<std::string> cells;  // one per column; cells[0] is the label
    };
    BOOL SetCell(UINT rowId, int column, const std::string &text);

    StringLoader loader_;
    mutable std::mutex lock_;
    std::vector<std::string> headers_;
    std::vector<Row> rows_;
    bool changed_ = true;
};
