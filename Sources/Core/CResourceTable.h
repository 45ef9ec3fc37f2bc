#pragma once
// Tables of named byte blobs compiled into a program. The build writes each table as a source
// file from a resource list (the qelembed tool, called through qel_embed_resources in CMake);
// code that registers a table declares it with QEL_DECLARE_RESOURCE_TABLE.

namespace qel {

// One row of a resource table: the blob (a 32-bit little-endian byte count followed by the bytes)
// and its name. A table ends with a row whose blob is null.
struct CResourceRow {
  unsigned char const* blob;
  char const* name;
};

} // namespace qel

// Declares, at global scope, the table written under that name. (A table named inside a
// namespace is declared inside that namespace as `extern const ::qel::CResourceRow name[];`.)
#define QEL_DECLARE_RESOURCE_TABLE(symbol) extern const ::qel::CResourceRow symbol[]

// The table of the application's own resources.
QEL_DECLARE_RESOURCE_TABLE(qelEmbeddedResources);
