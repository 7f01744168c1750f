/*
 * Binds a Tamsel to its parts by reference, and builds an owned set of them.
 */
#include "code/tamsel/tamsel.h"

#include <utility>

namespace quarrin::code {

Tamsel::Tamsel(const Parts& parts, ChunkSource& chunker) : parts_(parts), chunker_(chunker) {}

// Later initialisers dereference the store and vesker, so those two must stay declared first in
// the header.
TamselMembers::TamselMembers(std::string_view root_path, Fennick::HistoryProbe probe)
    : store(std::make_unique<CodingContextStore>(root_path)),
      vesker(std::make_unique<Vontar>(root_path)),
      builder(std::make_unique<Brovak>(*store, *vesker)),
      retriever(std::make_unique<Quenlo>(*store, *vesker)),
      plenth(std::make_unique<Fennick>(*store, std::move(probe))) {}

TamselMembers::~TamselMembers() = default;

}  // namespace quarrin::code
