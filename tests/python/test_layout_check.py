"""scripts/check_layout.sh, run by CTest on the source tree, catches what it is there for:
GL objects made or deleted outside renderlib/gl/, and renderlib/ files including from
the programs built on it. Each case plants one file in an otherwise clean tree."""

import subprocess
from pathlib import Path

import pytest

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_layout.sh"

CLEAN = {
    "renderlib/gl/GLObject.h": "static void create(GLuint* n) { glGenTextures(1, n); }\n",
    "renderlib/render/Thing.cpp": '#include "renderlib/gl/GLObject.h"\nvoid f() { glBindTexture(GL_TEXTURE_2D, t); }\n',
    "server/Renderer.cpp": '#include "renderlib/render/IRenderWindow.h"\n#include "server/Renderer.h"\n',
    "tests/renderlib/test_x.cpp": "GLTexture t = GLTexture::create();\n",
}


def run(tree, tmp_path):
    for rel, text in tree.items():
        p = tmp_path / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(text)
    return subprocess.run(["bash", str(SCRIPT), str(tmp_path)], capture_output=True, text=True)


def test_a_clean_tree_passes(tmp_path):
    r = run(CLEAN, tmp_path)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.strip() == "layout ok"


@pytest.mark.parametrize(
    "rel, text",
    [
        ("renderlib/render/common/ImageGpu.cpp", "  glGenTextures(1, &volumeTexture);\n"),
        ("renderlib/render/raymarch/Cube.cpp", "glDeleteBuffers (1, &m_vbo);\n"),
        ("server/Renderer.cpp", "glGenFramebuffers(1, &fbo);\n"),
        ("viewer/view/GLView3D.cpp", "GLuint p = glCreateProgram();\n"),
        ("app/main.cpp", "glDeleteVertexArrays(1, &vao);\n"),
        ("tests/renderlib/test_y.cpp", "glGenQueries(2, q);\n"),
        ("bench/pt.cpp", "glDeleteRenderbuffers(1, &rb);\n"),
    ],
)
def test_gl_object_calls_outside_gl_fail(tmp_path, rel, text):
    r = run({**CLEAN, rel: text}, tmp_path)
    assert r.returncode == 1
    assert rel + ":" in r.stdout


@pytest.mark.parametrize(
    "text",
    [
        '#include "server/Renderer.h"\n',
        '#include "viewer/models/CameraModels.h"\n',
        "#include <app/RunModes.h>\n",
        '  #  include "../app/ServerConfig.h"\n',
    ],
)
def test_renderlib_including_a_program_fails(tmp_path, text):
    r = run({**CLEAN, "renderlib/scene/Scene.cpp": text}, tmp_path)
    assert r.returncode == 1
    assert "renderlib/scene/Scene.cpp:1:" in r.stdout


def test_a_folder_that_is_no_source_tree_is_refused(tmp_path):
    r = subprocess.run(["bash", str(SCRIPT), str(tmp_path)], capture_output=True, text=True)
    assert r.returncode == 2
