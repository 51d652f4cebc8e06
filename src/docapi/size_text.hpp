// Sizes typed by users (split --max-size, batch --memory-limit, Python's
// max_size as text), exported as quirecut_parse_size. Relies only on the
// standard library.
//
// A size is a number, optionally with a decimal fraction, and an optional
// unit, as coreutils reads them: K, KiB, M, MiB, G, GiB, T, TiB are powers
// of 1024; KB, MB, GB, TB powers of 1000; B or nothing is bytes. Letters may
// be in either case ("10m", "1.5Gib"), but "kb" is still 1000. Blanks around
// the text are ignored, none inside it. A fraction is cut to whole bytes
// ("1.5K" is 1536, "0.3K" 307).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quirecut::docapi {

// *bytes receives the size; on failure returns false, leaves *bytes alone
// and sets *error to the message for the user, which quotes the text.
bool parse_size(std::string_view text, uint64_t *bytes, std::string *error);

}  // namespace quirecut::docapi
