// Document-level data carried into an output: the parts of the catalog and
// trailer that belong to the whole document (metadata, outlines, page
// labels, destinations, form fields, structure), restricted to the pages an
// output holds.
#pragma once

#include <span>

#include "product/output_plan.hpp"

namespace quirecut::product {

class Document;

// Adds to *plan (whose pages are set) what the output carries of the
// document-level data. Never fails: what cannot be read is left out.
void plan_document_data(const Document &doc, OutputPlan *plan);

}  // namespace quirecut::product
