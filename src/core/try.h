// Error forwarding for std::expected, in the spirit of zstd's FORWARD_IF_ERROR.
#pragma once

#include <expected>
#include <utility>

#define VK_CONCAT_INNER(a, b) a##b
#define VK_CONCAT(a, b) VK_CONCAT_INNER(a, b)

// VK_TRY(auto x, expr): evaluates expr (a std::expected); on error returns
// std::unexpected(error) from the enclosing function, else binds the value.
#define VK_TRY(decl, expr) VK_TRY_IMPL(VK_CONCAT(vk_try_, __LINE__), decl, expr)
#define VK_TRY_IMPL(tmp, decl, expr)                        \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp).error()); \
  decl = std::move(*tmp)

// VK_TRY_VOID(expr): for std::expected<void, E>.
#define VK_TRY_VOID(expr) VK_TRY_VOID_IMPL(VK_CONCAT(vk_try_, __LINE__), expr)
#define VK_TRY_VOID_IMPL(tmp, expr) \
  auto tmp = (expr);                \
  if (!tmp) return std::unexpected(std::move(tmp).error())
