"""The browser page served by the render server, in a real headless Chromium against
the real server process: loading, painting, the camera, the channel panel, stream
mode, the banners, the exported script and the narrow layout."""

import os
import subprocess
import sys
import time

import pytest

from browser import CANVAS_MEANS, SUCCESSIVE_DIFFERENCES, artefact_dir, make_tls_files, open_browser, wait_js
from conftest import REPO
from volumes import write_shapes_volume

# Generous for a software GL driver shared with other tests; a frame normally comes in
# well under a second.
FRAME_BOUND_S = 20


@pytest.fixture
def browsers():
    opened = []

    def make(**kwargs):
        driver = open_browser(**kwargs)
        opened.append(driver)
        return driver

    yield make
    for driver in opened:
        try:
            driver.quit()
        except Exception:
            pass


@pytest.fixture
def volume(tmp_path):
    return str(write_shapes_volume(tmp_path / "shapes.ome.tif"))


def page_url(server, query=""):
    return f"http://{server.host}:{server.port}/{query}"


def load_through_the_box(driver, path):
    box = driver.find_element("id", "volume-path")
    box.clear()
    box.send_keys(path)
    driver.find_element("id", "load").click()


def wait_for_channels(driver, count):
    return wait_js(driver, f"document.querySelectorAll('#channels .channel').length === {count}", FRAME_BOUND_S)


def frames_painted(driver):
    return driver.execute_script("return window.brightfold.stats.framesPainted;")


def settle(driver, quiet_s=1.0, timeout=8.0):
    """Waits until no frame has been painted for quiet_s (stream mode has finished or
    nothing is coming), or at most timeout, then returns the canvas means."""
    deadline = time.monotonic() + timeout
    last = frames_painted(driver)
    last_change = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = frames_painted(driver)
        if now != last:
            last, last_change = now, time.monotonic()
        elif time.monotonic() - last_change >= quiet_s:
            break
    return driver.execute_script(CANVAS_MEANS)


def wait_for_new_frame(driver, after, timeout=FRAME_BOUND_S):
    wait_js(driver, f"window.brightfold.stats.framesPainted > {after}", timeout, "no new frame was painted")


def test_page_loads_a_volume_by_path_lists_its_channels_and_paints(start_server, browsers, volume):
    server = start_server()
    driver = browsers()
    driver.get(page_url(server, "?token=abc%20def"))
    assert driver.title == "Brightfold"
    # A token in the page's address goes on to the WebSocket address.
    assert driver.execute_script("return window.brightfold.socketUrl();").endswith("/?token=abc+def")
    wait_js(driver, "window.brightfold && window.brightfold.connected()", 10, "the page did not connect")

    started = time.monotonic()
    load_through_the_box(driver, volume)
    wait_for_channels(driver, 3)
    labels = [e.text for e in driver.find_elements("css selector", "#channels .channel-head label")]
    assert labels == ["sphere", "slab", "spots"]
    wait_js(driver, "window.brightfold.state.reply && window.brightfold.stats.framesPainted > 1", FRAME_BOUND_S)
    assert time.monotonic() - started < FRAME_BOUND_S
    r, g, b = settle(driver)
    assert r + g + b > 3, "the canvas stayed black"
    # Window and level through the panel's sliders: a ramp over the middle of each
    # channel's range leaves the dim background out and the shapes in.
    for i in range(3):
        for control, value in (("window", "0.5"), ("level", "0.5")):
            set_slider(driver, f"channel-{i}-{control}", value)
    assert "SET_WINDOW_LEVEL" in driver.execute_script("return window.brightfold.scriptText();")
    r2, g2, b2 = settle(driver)
    assert abs(r2 - r) + abs(g2 - g) + abs(b2 - b) > 1, ((r, g, b), (r2, g2, b2))
    # The page asked for the canvas's own size in device pixels.
    size = driver.execute_script("return window.brightfold.stats.lastFrameSize;")
    assert size == driver.execute_script("return [document.getElementById('frame').width, document.getElementById('frame').height];")
    shot = artefact_dir() / "browser_page.png"
    driver.save_screenshot(str(shot))
    assert shot.stat().st_size > 10000


def test_a_volume_link_opens_at_once_and_a_drag_changes_the_frame(start_server, browsers, volume):
    server = start_server()
    driver = browsers(width=600, height=500)
    driver.get(page_url(server, f"?volume={volume}"))
    wait_for_channels(driver, 3)
    before = settle(driver)
    canvas = driver.find_element("id", "frame")
    eye_before = driver.execute_script("return window.brightfold.state.camera.eye.slice();")

    from selenium.webdriver.common.action_chains import ActionChains

    count = frames_painted(driver)
    ActionChains(driver).move_to_element(canvas).click_and_hold().move_by_offset(120, 40).move_by_offset(60, 20).release().perform()
    wait_for_new_frame(driver, count)
    after = settle(driver)
    eye_after = driver.execute_script("return window.brightfold.state.camera.eye;")
    assert eye_after != eye_before
    assert sum(abs(a - b) for a, b in zip(before, after)) > 0.5, (before, after)

    # The view survives a shared link.
    link = driver.execute_script("return window.brightfold.shareUrl();")
    assert "volume=" in link and "eye=" in link
    driver.get(link)
    wait_for_channels(driver, 3)
    shared = settle(driver)
    eye_shared = driver.execute_script("return window.brightfold.state.camera.eye;")
    assert eye_shared == pytest.approx(eye_after, rel=1e-4, abs=1e-5)
    assert shared == pytest.approx(after, abs=3.0)


def set_slider(driver, element_id, value):
    driver.execute_script(
        "const e = document.getElementById(arguments[0]); e.value = arguments[1];"
        "e.dispatchEvent(new Event('input', {bubbles: true}));",
        element_id,
        value,
    )


def set_colour(driver, channel, hex_colour):
    driver.execute_script(
        "const e = document.getElementById(arguments[0]); e.value = arguments[1];"
        "e.dispatchEvent(new Event('input', {bubbles: true}));",
        f"channel-{channel}-color",
        hex_colour,
    )


def test_hiding_a_channel_removes_its_colour_from_the_canvas(start_server, browsers, volume):
    server = start_server()
    driver = browsers(width=600, height=500)
    driver.get(page_url(server, f"?volume={volume}"))
    wait_for_channels(driver, 3)
    set_colour(driver, 0, "#ff0000")
    set_colour(driver, 1, "#00ff00")
    driver.find_element("id", "channel-2-show").click()  # the spots off
    r_both, g_both, b_both = settle(driver, quiet_s=1.5)
    assert r_both > 2 and g_both > 2, (r_both, g_both, b_both)

    driver.find_element("id", "channel-0-show").click()  # hide the red ball
    r_hidden, g_hidden, _ = settle(driver, quiet_s=1.5)
    assert r_hidden < r_both * 0.25, (r_both, r_hidden)
    assert g_hidden > g_both * 0.5, (g_both, g_hidden)

    driver.find_element("id", "channel-0-show").click()  # and back
    r_back, _, _ = settle(driver, quiet_s=1.5)
    assert r_back > r_both * 0.6


def test_stream_mode_refines_the_still_image(start_server, browsers, volume):
    server = start_server()
    driver = browsers(width=700, height=600)
    driver.get(page_url(server, f"?volume={volume}"))
    wait_for_channels(driver, 3)
    settle(driver, quiet_s=0.5)
    # A small move restarts the accumulation; the page turns stream mode back on at the
    # end of the drag, and the frames that follow refine the same view.
    from selenium.webdriver.common.action_chains import ActionChains

    canvas = driver.find_element("id", "frame")
    ActionChains(driver).move_to_element(canvas).click_and_hold().move_by_offset(30, 0).release().perform()
    diffs = driver.execute_async_script(SUCCESSIVE_DIFFERENCES, 40)
    assert len(diffs) >= 30, f"only {len(diffs)} frames streamed"
    early = sum(diffs[2:8]) / 6
    late = sum(diffs[-6:]) / 6
    assert late < early * 0.6, diffs


def test_stopping_the_server_shows_the_banner_and_reconnect_restores_the_view(start_server, browsers, volume, tmp_path):
    server = start_server()
    driver = browsers()
    driver.get(page_url(server, f"?volume={volume}"))
    wait_for_channels(driver, 3)
    settle(driver, quiet_s=0.5)
    assert not driver.find_element("id", "banner").is_displayed()
    server.stop()
    wait_js(driver, "!document.getElementById('banner').hidden", 15, "no banner after the server stopped")
    text = driver.find_element("id", "banner-text").text
    assert "went away" in text or "closed the connection" in text, text
    assert driver.find_element("id", "reconnect").is_displayed()

    # A server back on the same port: Reconnect loads the volume again and keeps the view.
    # A view the new server has never seen.
    driver.execute_script("window.brightfold.state.camera.orbit(0.5, 0.2);")
    eye = driver.execute_script("return window.brightfold.state.camera.eye.slice();")
    painted = frames_painted(driver)
    start_server(config={"port": server.port}, subdir="again")
    driver.find_element("id", "reconnect").click()
    wait_js(driver, f"window.brightfold.state.reply && window.brightfold.stats.framesPainted > {painted}", FRAME_BOUND_S)
    assert not driver.find_element("id", "banner").is_displayed()
    assert driver.execute_script("return window.brightfold.state.camera.eye;") == eye
    assert len(driver.find_elements("css selector", "#channels .channel")) == 3


def test_a_fifth_page_is_told_the_server_is_full(start_server, browsers, volume):
    server = start_server()
    driver = browsers(width=800, height=600)
    driver.get(page_url(server))
    wait_js(driver, "window.brightfold.stats.framesPainted > 0", FRAME_BOUND_S)
    for _ in range(3):
        driver.switch_to.new_window("tab")
        driver.get(page_url(server))
        wait_js(driver, "window.brightfold.stats.framesPainted > 0", FRAME_BOUND_S)
    driver.switch_to.new_window("tab")
    driver.get(page_url(server))
    wait_js(driver, "!document.getElementById('banner').hidden", 15, "the fifth page shows no banner")
    text = driver.find_element("id", "banner-text").text
    assert "full" in text, text
    assert "TOO MANY CONNECTIONS." in server.log_text()


def test_exported_script_replays_the_session_with_the_python_client(start_server, browsers, volume, tmp_path):
    server = start_server()
    driver = browsers(width=700, height=600)
    driver.get(page_url(server, f"?volume={volume}"))
    wait_for_channels(driver, 3)
    driver.find_element("id", "channel-1-show").click()
    settle(driver, quiet_s=0.5)
    script = driver.execute_script("return window.brightfold.scriptText();")
    assert '("LOAD_OME_TIF", ' in script and '("ENABLE_CHANNEL", 1, 0)' in script
    path = tmp_path / "session.py"
    path.write_text(script)
    env = dict(os.environ, PYTHONPATH=str(REPO / "python"))
    run = subprocess.run(
        [sys.executable, "-m", "brightfoldclient", "--host", server.host, "--port", str(server.port), str(path)],
        cwd=tmp_path,
        env=env,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert run.returncode == 0, run.stderr
    frame = tmp_path / "shapes.jpg"
    assert frame.read_bytes()[:2] == b"\xff\xd8"


def test_narrow_screen_has_no_horizontal_scrolling_and_the_panel_works_by_keyboard(start_server, browsers, volume):
    server = start_server()
    driver = browsers(width=600, height=800)
    # A phone's viewport: 360 CSS pixels wide at two device pixels per CSS pixel.
    driver.execute_cdp_cmd(
        "Emulation.setDeviceMetricsOverride", {"width": 360, "height": 740, "deviceScaleFactor": 2, "mobile": True}
    )
    driver.get(page_url(server, f"?volume={volume}"))
    wait_for_channels(driver, 3)
    inner = driver.execute_script("return window.innerWidth;")
    assert inner <= 360
    assert driver.execute_script("return document.documentElement.scrollWidth;") <= inner
    # The frame follows the device pixel ratio.
    size = wait_js(driver, "window.brightfold.stats.lastFrameSize[0] > 0 && window.brightfold.stats.lastFrameSize")
    settle(driver, quiet_s=0.5, timeout=3)
    driver.save_screenshot(str(artefact_dir() / "browser_page_360.png"))
    css_width = driver.execute_script("return document.getElementById('frame').clientWidth;")
    assert size[0] == 2 * css_width

    # Tab to the first channel's checkbox and toggle it with the space bar.
    from selenium.webdriver.common.keys import Keys

    checkbox = driver.find_element("id", "channel-0-show")
    driver.execute_script("arguments[0].focus();", checkbox)
    checkbox.send_keys(Keys.SPACE)
    assert driver.execute_script("return window.brightfold.state.channels[0].enabled;") is False
    # The canvas takes the arrow keys for the camera.
    eye = driver.execute_script("return window.brightfold.state.camera.eye.slice();")
    driver.find_element("id", "frame").send_keys(Keys.ARROW_LEFT)
    assert driver.execute_script("return window.brightfold.state.camera.eye;") != eye


def test_over_tls_the_page_is_https_and_connects_with_wss(start_server, browsers, volume, tmp_path):
    workdir = tmp_path / "tls"
    workdir.mkdir()
    make_tls_files(workdir)
    server = start_server(subdir="tls")
    driver = browsers(width=600, height=500, insecure_tls=True)
    driver.get(f"https://localhost:{server.port}/?volume={volume}")
    wait_for_channels(driver, 3)
    wait_js(driver, "window.brightfold.stats.framesPainted > 0", FRAME_BOUND_S)
    assert driver.execute_script("return window.brightfold.socketUrl();").startswith(f"wss://localhost:{server.port}/")


def touch(driver, kind, points):
    driver.execute_cdp_cmd(
        "Input.dispatchTouchEvent",
        {"type": kind, "touchPoints": [{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)]},
    )


def test_one_finger_orbits_and_two_fingers_pinch_zoom(start_server, browsers, volume):
    server = start_server()
    driver = browsers(width=600, height=600)
    driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 2})
    driver.get(page_url(server, f"?volume={volume}"))
    wait_for_channels(driver, 3)
    x, y, w, h = driver.execute_script(
        "const r = document.getElementById('frame').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];"
    )
    cx, cy = x + w / 2, y + h / 2
    camera = "window.brightfold.state.camera"
    eye = driver.execute_script(f"return {camera}.eye.slice();")
    distance = driver.execute_script(f"return {camera}.distance();")

    touch(driver, "touchStart", [(cx, cy)])
    for k in range(1, 6):
        touch(driver, "touchMove", [(cx + 12 * k, cy)])
    touch(driver, "touchEnd", [])
    orbited = driver.execute_script(f"return {camera}.eye.slice();")
    assert orbited != eye
    assert driver.execute_script(f"return {camera}.distance();") == pytest.approx(distance, rel=1e-9)

    # Fingers moving apart bring the volume closer.
    touch(driver, "touchStart", [(cx - 20, cy), (cx + 20, cy)])
    for k in range(1, 6):
        touch(driver, "touchMove", [(cx - 20 - 10 * k, cy), (cx + 20 + 10 * k, cy)])
    touch(driver, "touchEnd", [])
    assert driver.execute_script(f"return {camera}.distance();") < distance * 0.6
    # And the page went back to refining the still image.
    count = frames_painted(driver)
    wait_for_new_frame(driver, count)


def test_a_refused_load_is_shown_in_the_banner(start_server, browsers, volume, tmp_path):
    server = start_server()
    driver = browsers(width=600, height=500)
    driver.get(page_url(server, f"?volume={volume}"))
    wait_for_channels(driver, 3)
    missing = str(tmp_path / "no-such-volume.ome.tif")
    load_through_the_box(driver, missing)
    wait_js(driver, "!document.getElementById('banner').hidden", FRAME_BOUND_S, "no banner for a refused load")
    text = driver.find_element("id", "banner-text").text
    assert "LOAD_OME_TIF" in text or "could not load" in text, text
    # The volume shown before stays, with its channels.
    assert len(driver.find_elements("css selector", "#channels .channel")) == 3
