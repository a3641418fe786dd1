// Diagnostics: what reading a vault file found wrong (code, path, message, position), as the
// index keeps it and the check and view records report it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace norv::types {

enum class DiagnosticCode : uint8_t {
  InvalidYaml, TypeMismatch, UnknownOption, PathCollision, UnresolvedLink, DuplicateBlockId,
  BaseSyntax, BaseUnknownViewType, BaseExpression, BaseDivergence, SchemaUnknownKey,
  SheetSyntax, SheetFormula, SheetCycle, DiagramUnrendered, BomFrontmatter, StaleTempFile, UnreadableFile,
  InvalidIgnore
};

std::string_view diagnostic_code_name(DiagnosticCode c);

struct Diagnostic {
  std::string path;
  std::string message;
  std::optional<uint32_t> line;
  std::optional<uint32_t> column;
  DiagnosticCode code = DiagnosticCode::InvalidYaml;
  bool operator==(const Diagnostic&) const = default;
};

}  // namespace norv::types
