// Document data of a file assembled from several documents: each part
// (one document, however often it is listed) planned as a single output of
// its pages would be (docdata.hpp, with a DocDataPart), then put together
// into one catalog and /Info (writer.hpp, AssembledData).
//
// What the file holds:
// - /Outlines: nested (the default), one top item per input (a document,
//   however often it is listed: collated runs of pages of one document
//   share its item), in the order of the inputs' first listings, titled
//   with the document's /Info /Title, else the file name of its first
//   listing, else "Document k" (k: the input's number), showing the
//   input's first page in the file, with that document's kept items below
//   it (each showing the first place its page is written). When no
//   document has an item left, the file has no outline. Flat (and always
//   in a file of one document, listed once or more): the documents' kept
//   items one after another at the top level, no items of their own.
// - /PageLabels: each page the label it had in its document (a document
//   without labels: its page number there); none when no document has
//   labels.
// - /Dests and /Names /Dests: each document's names for its written pages; a
//   name an earlier document already uses gets the first free suffix "-2",
//   "-3", ..., and the outline items and links of that document that use it
//   follow.
// - /AcroForm: every document's fields, /Fields in listing order; a
//   top-level field whose name (/T) an earlier document already uses gets
//   the first free suffix "-2", "-3", ..., so that fields of different
//   documents never merge. /DR: every document's resources, the first one
//   kept where two use the same name, except a font that differs: it gets
//   the first free suffix ("Helv-2"), and the /DA strings of its
//   document's fields that name it follow; /DA the first document's, a later
//   document whose /DA differs gives its own to its top-level fields that
//   have none; /NeedAppearances when any has it; /SigFlags together; /CO in
//   order.
// - /OCProperties: the groups of all documents, /D's /Order (a document
//   without one: its groups), /ON and /OFF in order, other /D entries and
//   /Configs from the first document that has optional content.
// - /Info and /Metadata from the listing info_from; /OutputIntents from the
//   first document that has them; /Lang, /ViewerPreferences, /PageLayout,
//   /PageMode, /OpenAction, /AF and /URI from the first listing's document.
// - /Names /EmbeddedFiles and /Names /JavaScript: every document's, a name
//   an earlier document uses suffixed as above.
// - No structure tree (the documents' parent trees cannot share one key
//   space) and so no /MarkInfo, except in a file of one document: its own,
//   pruned as for a single output.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "product/docdata.hpp"
#include "product/writer.hpp"

namespace quirecut::product {

// One listing of pages, as the file's document data sees it.
struct Listing {
    size_t part = 0;             // the part holding its document
    int64_t first_position = -1;  // 0-based place of its first page in the file, -1 when it has none
    std::string name;            // the document's file name (UTF-8), empty when none
};

struct MergeOptions {
    bool flat_outline = false;
    size_t info_from = 0;  // 0-based listing whose /Info and /Metadata the file takes
};

// Puts the parts' planned document data together into *data, editing the
// parts' plans (renamed fields and destinations, outline items linked
// across parts, each part's catalog entries reduced to what the file
// takes from it). planned[k] is what planning parts[k] left (see
// docdata.hpp). Throws std::bad_alloc.
void merge_document_data(std::span<OutputPart> parts, std::span<DocDataPart> planned,
                         std::span<const Listing> listings, const MergeOptions &opts, AssembledData *data);

}  // namespace quirecut::product
