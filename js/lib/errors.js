// The package's errors: one class per status of the library, each with
// `.status`, the status code word of quirecut_status_code ("bad_page", ...).

/** A failed call: `.status` is the library's status code word. */
export class QuirecutError extends Error {
  constructor(message, status = 'internal') {
    super(message);
    this.name = new.target.name;
    this.status = status;
  }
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

// quirecut_status values, in enum order, with their code words and classes.
const STATUSES = [
  ['ok', null],
  ['not_found', NotFoundError],
  ['permission', PermissionDeniedError],
  ['is_directory', DirectoryError],
  ['not_pdf', NotPdfError],
  ['damaged', DamagedPdfError],
  ['password_required', PasswordRequiredError],
  ['wrong_password', WrongPasswordError],
  ['unsupported', UnsupportedError],
  ['bad_page', PageError],
  ['bad_argument', ArgumentError],
  ['exists', OutputExistsError],
  ['write', WriteError],
  ['no_memory', OutOfMemoryError],
  ['read', ReadError],
  ['no_outline', NoOutlineError],
  ['cancelled', CancelledError],
  ['internal', InternalError],
];
const CLASS_BY_CODE = new Map(STATUSES.slice(1));

/** The error for a status code word and a message. */
export function errorFor(status, message) {
  const cls = CLASS_BY_CODE.get(status) || InternalError;
  return new cls(message, CLASS_BY_CODE.has(status) ? status : 'internal');
}

