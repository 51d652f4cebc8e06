// Type declarations of the quirecut package (the same for the Node and the
// browser entry; a path string is accepted by open() in Node only).

/** The library's status code words (quirecut_status_code). */
export type Status =
  | 'not_found'
  | 'permission'
  | 'is_directory'
  | 'not_pdf'
  | 'damaged'
  | 'password_required'
  | 'wrong_password'
  | 'unsupported'
  | 'bad_page'
  | 'bad_argument'
  | 'exists'
  | 'write'
  | 'no_memory'
  | 'read'
  | 'no_outline'
  | 'cancelled'
  | 'internal';

/** A failed call. Every error the package throws is one of these. */
export class QuirecutError extends Error {
  constructor(message: string, status?: Status);
  readonly status: Status;
  /** split(): the parts made before the failure. */
  written?: SplitFile[];
}
export class NotFoundError extends QuirecutError {}
export class PermissionDeniedError extends QuirecutError {}
export class DirectoryError extends QuirecutError {}
export class NotPdfError extends QuirecutError {}
export class DamagedPdfError extends QuirecutError {}
export class PasswordRequiredError extends QuirecutError {}
export class WrongPasswordError extends QuirecutError {}
export class UnsupportedError extends QuirecutError {}
export class PageError extends QuirecutError {}
export class ArgumentError extends QuirecutError {}
export class OutputExistsError extends QuirecutError {}
export class WriteError extends QuirecutError {}
export class OutOfMemoryError extends QuirecutError {}
export class ReadError extends QuirecutError {}
export class NoOutlineError extends QuirecutError {}
export class CancelledError extends QuirecutError {}
export class InternalError extends QuirecutError {}

/** The error class for a status word and message. */
export function errorFor(status: Status | string, message: string): QuirecutError;

/** Page numbers (1-based), or page text as the tool reads it: "1-3,z", "odd", "1-z,x2". */
export type Pages = string | number | Iterable<number>;

export interface OutlineItem {
  /** 1 for the top level, 2 for its children, ... */
  level: number;
  title: string;
  /** The 1-based page it shows; 0 when it shows no page of this document. */
  page: number;
}

export interface OpenOptions {
  /** User or owner password of an encrypted input. */
  password?: string;
  /** Read only what extracts need (the whole document at the first call that needs it); the outputs are the same. pageCount is then the page tree root's /Count. Default: true for a path in Node (the file is read by the module as it needs it, and stays open until close()), false for bytes. */
  onDemand?: boolean;
  /** Find objects by scanning every byte, ignoring the cross-reference data. */
  forceScan?: boolean;
  /** Refuse a damaged input (DamagedError) instead of repairing it. */
  strict?: boolean;
  /** Ceiling of this document's WebAssembly memory in bytes (16 MiB to 4 GiB; default 4 GiB). */
  maxMemory?: number;
  /** Name of the input in messages and for {stem} in split names (Node: the path by default). */
  name?: string;
}

export interface WriteOptions {
  /** Write exactly what the core's nine functions write (whole input's content). */
  full?: boolean;
  /** Object streams: as the input had them (default), always, or never. */
  objectStreams?: 'preserve' | 'generate' | 'disable';
  /** Outlines, page labels, forms and metadata for the written pages (default true). */
  documentData?: boolean;
}

export interface SplitOptions extends WriteOptions {
  /** Files of this many pages (default 1). */
  every?: number;
  /** One file per outline item of this level or above (true: 1). */
  byOutline?: number | true;
  /** Files of at most this many bytes: a number, a BigInt, or size text ("10M", "1.5GB"). */
  maxSize?: number | bigint | string;
  /** Arbitrary parts: page lists, or { title, pages }. */
  parts?: Array<Pages | { title?: string | null; pages: Pages }>;
  /** Name template, e.g. "{stem}-%d.pdf" (see quirecut_doc.h). */
  name?: string;
}

export interface SplitFile {
  name: string;
  bytes: Uint8Array;
  first: number;
  last: number;
  pages: number;
  title: string | null;
}

export interface Encryption {
  encrypted: boolean;
  owner: boolean;
  permissions: number;
}

/** A PDF opened once, from which outputs are cut. */
export class Document {
  private constructor();
  /** The outline items in document order (an item, then its children); [] without an outline. */
  readonly outline: OutlineItem[];
  /** Each page's label as viewers show it ("i", "ii", "1", "A-1"), one per page. */
  readonly pageLabels: string[];
  readonly pageCount: number;
  readonly name: string | null;
  readonly closed: boolean;
  readonly encryption: Encryption;
  /** The listed pages, in list order (repeats kept), as one PDF. */
  extract(pages: Pages, options?: WriteOptions): Uint8Array;
  /** Every page except the listed ones, in document order, as one PDF. */
  remove(pages: Pages, options?: WriteOptions): Uint8Array;
  /** Many PDFs from the one document. */
  split(options?: SplitOptions): SplitFile[];
  /** Releases the document and its WebAssembly memory; later calls throw ArgumentError. */
  close(): void;
  [Symbol.dispose](): void;
}

/** Opens a PDF from bytes, or (Node) from a path. */
export function open(data: Uint8Array | ArrayBuffer | ArrayBufferView | string, options?: OpenOptions): Promise<Document>;
/** Reads page text against a page count (-1: checks the syntax only and gives []). */
export function parsePages(text: string, pageCount?: number): Promise<number[]>;
/** Reads a size text ("10M" = 10 MiB, "10MB" = 10^7 bytes); a BigInt past 2^53. */
export function parseSize(text: string): Promise<number | bigint>;
/** The library's version. */
export function version(): Promise<string>;
