// The search query language: words, "phrases", OR, a leading minus, parentheses, name:value
// operators and /regular expressions/. parse_query turns a query text into a Node tree or one
// message naming the byte where parsing stopped; it reads nothing and keeps no state.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/kind.hpp"

namespace norv::search::grammar {

enum class ScopeKind { Task, TaskTodo, TaskDone, Line, Block, Section };

enum class NodeType { And, Or, Not, Text, Path, Tag, Kind, Prop, Regex, Scoped, Any };

// One node of a parsed query. `children` holds the list of And/Or and the single child of Not
// and Scoped; the other fields belong to the variant named by `type`.
struct Node {
  NodeType type = NodeType::Any;
  std::vector<Node> children;
  std::string text;                  // Text, Path; the tag of Tag; Prop's key; Regex's pattern
  std::optional<std::string> value;  // Prop
  bool quoted = false;               // Text
  bool content_only = false;         // Text
  bool case_sensitive = false;       // Text, Path, Regex
  bool file_name = false;            // Path
  types::Kind kind = types::Kind::Md;
  ScopeKind scope = ScopeKind::Task;

  bool operator==(const Node&) const = default;

  static Node and_of(std::vector<Node> items);
  static Node or_of(std::vector<Node> items);
  static Node not_of(Node child);
  static Node text_of(std::string text, bool quoted, bool content_only, bool case_sensitive);
  static Node path_of(std::string text, bool file_name, bool case_sensitive);
  static Node tag_of(std::string tag);
  static Node kind_of(types::Kind k);
  static Node prop_of(std::string key, std::optional<std::string> value);
  static Node regex_of(std::string pattern, bool case_sensitive);
  static Node scoped_of(ScopeKind scope, Node inner);
  static Node any();
};

// How an operator reads the value after its colon.
enum class OperatorKind {
  Filter,      // each plain value is converted; inside a sub-query, each of its Text leaves
  CaseSwitch,  // sets the case flag while the value is read; the value stays as read
  Scoped,      // the value is what is searched for within the scope
};

// One `name:value` operator. The parser recognises exactly these, and the command's help and the
// agent tool's description list them from here, so none of the three can name one the others lack.
struct Operator {
  std::string_view name;  // lower case; a query's name is matched after ASCII lower-casing
  OperatorKind kind = OperatorKind::Filter;
  // Filter and CaseSwitch: the node of one plain value; `at` is the operator's byte, for messages.
  Node (*convert)(const std::string& text, bool quoted, bool case_sensitive, size_t at) = nullptr;
  bool case_sensitive = false;        // CaseSwitch: the case flag while its value is read
  ScopeKind scope = ScopeKind::Task;  // Scoped
  bool bare = false;                  // Scoped: may be written without a value, then it holds Any
  std::string_view value_hint;        // what a help text writes after the colon, if anything
};

// Every operator, in the order the help texts name them.
std::span<const Operator> operators();

// The operators as a help text writes them (the name, a colon and the value hint), joined by
// `separator`: the proximity scopes (the scopes that need a value) or, when false, all others.
std::string operator_forms(bool proximity_scopes, std::string_view separator);

// The most nested parentheses a query may hold.
inline constexpr unsigned kMaxDepth = 24;
// The most terms (words, phrases, operators, patterns and groups) and bytes a query may hold:
// what a person or an agent asks fits well within them, and they bound what one search costs.
inline constexpr size_t kMaxTerms = 256;
inline constexpr size_t kMaxQueryBytes = 4096;

// Parses a query; a failure is the message-only error "{} (at byte {} of the query)".
Node parse_query(std::string_view query);

// An operator's conversion of one plain text value: (text, quoted, case flag) -> node.
using Conversion = std::function<Node(const std::string& text, bool quoted, bool case_sensitive)>;

// Applies the conversion to every Text leaf below And, Or, Not and Scoped; other leaves stay.
Node map_text_leaves(const Node& node, const Conversion& convert);

// A debugging form of a tree, e.g. And[Text(a), Or[Text(b), Text(c)]].
std::string debug_text(const Node& node);

}  // namespace norv::search::grammar
