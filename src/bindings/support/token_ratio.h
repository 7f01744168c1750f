// The host's token ratio, models.TOKENS_PER_CHAR_RATIO of the code package,
// read at every call so the host's current value counts. Every module that
// estimates tokens reads it through here.
#pragma once

namespace quarrin::bind {

// Raises TypeError if it is not a number, ValueError if it is not finite,
// and what importing the models module raises.
double host_tokens_per_char();

}  // namespace quarrin::bind
