// Placeholder until this family is bound.
#include "registration.hpp"

namespace talvikpy {

void bindRawDartEmbeddingMembers(RawDartClass&) {}
void bindDartEmbeddingMembers(DartClass&) {}
void bindGMapEmbeddingMembers(GMapClass&) {}

}  // namespace talvikpy
