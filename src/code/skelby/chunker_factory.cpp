// Skelby::get_chunker lives apart from the base class, so the base and the
// chunkers derived from it never include each other.
#include "code/skelby/language.h"
#include "code/skelby/python_chunker.h"
#include "code/skelby/skelby.h"
#include "code/skelby/text_chunker.h"

namespace quarrin::code {

std::unique_ptr<Skelby> Skelby::get_chunker(std::string_view language) {
  if (language == kPythonLabel) return std::make_unique<PythonChunker>();
  return std::make_unique<TextChunker>();
}

}  // namespace quarrin::code
