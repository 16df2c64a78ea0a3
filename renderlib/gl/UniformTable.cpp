/*
 * Sends a variant value to the GL, letting std::visit pick the glUniform* call by the type held.
 */
#include "renderlib/gl/UniformTable.h"

#include <glm/gtc/type_ptr.hpp>

namespace {
// A new UniformValue alternative needs an overload here that accepts it, or std::visit will not
// compile.
struct Setter
{
  int location;
  void operator()(int v) const { glUniform1i(location, v); }
  void operator()(float v) const { glUniform1f(location, v); }
  void operator()(const glm::vec2& v) const { glUniform2fv(location, 1, glm::value_ptr(v)); }
  void operator()(const glm::vec3& v) const { glUniform3fv(location, 1, glm::value_ptr(v)); }
  void operator()(const glm::vec4& v) const { glUniform4fv(location, 1, glm::value_ptr(v)); }
};
} // namespace

void
setUniform(int location, const UniformValue& value)
{
  if (location != -1) {
    std::visit(Setter{ location }, value);
  }
}
