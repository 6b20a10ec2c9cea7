// hlp_c.h - velthlps::hlp_c, the helper library's collection of static
// helpers, one class made of cohesive groups:
//   hlp_text_c      paths, trimming, character filters, searches, fields
//   hlp_convert_c   ANSI / wide / UTF-8 conversions
//   hlp_system_c    date and time text, system queries, windows, waits
//   hlp_random_c    the repeatable helper sequence
//   hlp_scramble_c  reversible text scrambling
//   hlp_files_c     file, folder, unique-name and module-path helpers
// Callers write velthlps::hlp_c::trimA(...) whatever group a helper is in.
// The file and folder helpers join as further groups (add them to the list
// of bases below).
#pragma once

#include "helpers/hlp_convert.h"
#include "helpers/hlp_files.h"
#include "helpers/hlp_random.h"
#include "helpers/hlp_scramble.h"
#include "helpers/hlp_system.h"
#include "helpers/hlp_text.h"

namespace velthlps {

class hlp_c : public hlp_text_c,
              public hlp_convert_c,
              public hlp_system_c,
              public hlp_random_c,
              public hlp_scramble_c,
              public hlp_files_c {
};

}  // namespace velthlps
