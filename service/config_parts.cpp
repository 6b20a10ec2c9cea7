// config_parts.cpp - the table of configuration parts (see config_parts.h).
#include "service/config_parts.h"

#include "platform/core/textutil.h"

namespace {

const ConfigPart kConfigParts[] = {{"pbcn", 4}, {"ocr", 5},      {"cover", 3}, {"arch", 2},
                                   {"E2FG", 0}, {"POP3CONN", 0}, {"other", 1}};

}  // namespace

const ConfigPart *FindConfigPart(const std::string &name)
{
    // Compares names ignoring ASCII case, in table order, so "OCR" and "ocr" both find sheet 5;
    // the returned pointer refers to the static table and stays valid.
    for (const ConfigPart &p : kConfigParts)
        if (velt::platform::StrICmpAscii(name.c_str(), p.name) == 0)
            return &p;
    return nullptr;
}
