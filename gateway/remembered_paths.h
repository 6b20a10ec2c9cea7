// remembered_paths.h - CRememberedPaths, the entries of a folder that a pass
// has told of and leaves alone for the rest of the run (a mail that could
// not be kept as ".bad", a commit record that could not be set aside), so
// that each is logged once and never acted on again while it stays.
//
// Memory is bounded: beyond kMaxRemembered entries the list is forgotten
// all at once (each entry is then told of once more). One user at a time.
#pragma once

#include <cstddef>
#include <set>
#include <string>

class CRememberedPaths {
public:
    static constexpr size_t kMaxRemembered = 10000;

    // Remember - add `path`; true when it was not known (tell of it now).
    bool Remember(const std::string &path)
    {
        if (m_paths.size() >= kMaxRemembered && !Knows(path))
            m_paths.clear();
        return m_paths.insert(path).second;
    }
    // Knows - whether `path` was remembered.
    bool Knows(const std::string &path) const { return m_paths.count(path) != 0; }

private:
    std::set<std::string> m_paths;
};
