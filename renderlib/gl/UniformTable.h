#pragma once

#include "renderlib/gl/Gl.h"
#include "renderlib/gl/GLProgram.h"

#include <glm/glm.hpp>

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

// One uniform's value for glUniform*: the GLSL type follows the alternative.
using UniformValue = std::variant<int, float, glm::vec2, glm::vec3, glm::vec4>;

// Sets the uniform at location (-1 is ignored, as by GL). Call with the program bound.
void setUniform(int location, const UniformValue& value);

// A row of a name -> value table: the uniform's name (after the binding's prefix)
// and how its value is read from the host-side record T.
template<class T>
struct UniformEntry
{
  const char* name;
  UniformValue (*value)(const T&);
};

// A table's uniforms in one program: locations of prefix + name + suffix looked up
// once when made (a name the program does not use gets -1 and is skipped), values set by set(). The table
// has static storage; the binding keeps a pointer to it.
template<class T>
class UniformBinding
{
public:
  UniformBinding() = default;

  template<std::size_t N>
  UniformBinding(GLProgram& program,
                 const UniformEntry<T> (&table)[N],
                 const std::string& prefix = "",
                 const std::string& suffix = "")
    : m_table(table)
    , m_count(N)
  {
    m_locations.reserve(N);
    for (std::size_t i = 0; i < N; ++i) {
      m_locations.push_back(program.uniformLocation((prefix + table[i].name + suffix).c_str()));
    }
  }

  // Call with the program bound.
  void set(const T& values) const
  {
    for (std::size_t i = 0; i < m_count; ++i) {
      if (m_locations[i] != -1) {
        setUniform(m_locations[i], m_table[i].value(values));
      }
    }
  }

private:
  const UniformEntry<T>* m_table = nullptr;
  std::size_t m_count = 0;
  std::vector<int> m_locations;
};
