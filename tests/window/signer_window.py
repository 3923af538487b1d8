#!/usr/bin/python3
"""The built signer in a real window, worked from outside as a seller works it.

  signer_window.py PROGRAM ORDERS_TOOL      (inside tests/window/desktop.sh)

One start of the program over an empty store in a temporary home. Through AT-SPI and X input
it restores the fixture seller from its backup, reviews a manual contract and a payout, shows
and copies the encrypted backup, lets another window take the focus, and locks. It checks:
  - the window with its title bar fits the screen, and can be resized;
  - after each review no horizontal scroll bar shows and nothing is wider than the page;
  - the copied backup is still on the clipboard for another client after the foreground lock,
    and the Lock button takes it off;
  - what a screen reader meets: read-only texts named, section headings as expandable buttons,
    confirmation boxes without a second reading, the status line a status bar whose changes
    arrive as events, the tree in the order of the screen; and the focus on the next control
    after each step.
Exit status 0 when all hold, 1 with the reasons otherwise, 77 when a program is missing.
Debian's /usr/bin/python3 is needed: pyatspi is a Debian package.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
try:
    import pyatspi
    from gi.repository import GLib
except ImportError:
    print("signer_window.py: python3-pyatspi is missing", file=sys.stderr)
    sys.exit(SKIP)
for tool in ("xdotool", "xclip", "xmessage", "xprop", "xwininfo", "xdpyinfo"):
    if shutil.which(tool) is None:
        print("signer_window.py: %s is missing" % tool, file=sys.stderr)
        sys.exit(SKIP)

TITLE = "KIV Escrow \u00b7 seller"
RECOVERED = ("Recovery verified and remembered on this device. Next time, unlock with your "
             "passphrase.")
CONTRACT_CONFIRM = ("I checked the terms, amounts, keys and network. This approves the contract "
                    "review only.")
SECTIONS = ("Advanced: backup and recovery", "Advanced: manual requests", "My public identity",
            "Withdraw to my wallet")


class Failed(Exception):
    pass


problems = []
announced = []  # the texts that status bars announced, as AT-SPI events


def heard(event):
    try:
        if event.source.getRole() == pyatspi.ROLE_STATUS_BAR:
            announced.append(event.any_data if isinstance(event.any_data, str)
                             else event.source.name)
    except Exception:  # the source can be gone already
        pass


def pump():
    """Events arrive only while the main context runs."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def check(condition, what):
    if not condition:
        problems.append(what)
        print("FAIL " + what)
    return condition


def wait_until(predicate, what, timeout=10.0):
    """AT-SPI gives no point to wait for: poll for the effect."""
    end = time.monotonic() + timeout
    while True:
        pump()
        try:
            value = predicate()
        except Exception:  # a node can go away between two calls
            value = None
        if value:
            return value
        if time.monotonic() > end:
            raise Failed("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(0.02)


def has(node, state):
    return node.getState().contains(state)


def showing(node):
    return node is not None and has(node, pyatspi.STATE_SHOWING)


def children(node):
    return [c for c in (node.getChildAtIndex(i) for i in range(node.childCount)) if c is not None]


def descendants(node):
    for child in children(node):
        yield child
        yield from descendants(child)


def find(root, role, name, timeout=10.0):
    def match(a):
        return a is not None and a.getRole() == role and a.name == name and showing(a)
    return wait_until(lambda: pyatspi.findDescendant(root, match, breadth_first=True),
                      "%s %r" % (str(role), name), timeout)


def extents(node):
    return node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)


def act(node, action):
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if action not in names:
        raise Failed("%r offers %s, not %r" % (node.name, names, action))
    actions.doAction(names.index(action))


def press(node):
    wait_until(lambda: has(node, pyatspi.STATE_ENABLED), "%r enabled" % node.name)
    act(node, "Press")


def set_text(node, text):
    if not node.queryEditableText().setTextContents(text):
        raise Failed("%r refused its text" % node.name)
    wait_until(lambda: text_of(node) == text, "the text of %r" % node.name)


def text_of(node):
    return node.queryText().getText(0, -1)


def run(*args, check_status=True):
    out = subprocess.run(list(args), capture_output=True, text=True, timeout=30)
    if check_status and out.returncode:
        raise Failed("%s: %s" % (" ".join(args), out.stderr.strip()))
    return out


def type_keys(field, text):
    field.queryComponent().grabFocus()
    wait_until(lambda: has(field, pyatspi.STATE_FOCUSED), "the focus on %r" % field.name)
    run("xdotool", "type", "--delay", "2", "--", text)


def activate(window_id, frame):
    run("xdotool", "windowactivate", "--sync", window_id)
    wait_until(lambda: has(frame, pyatspi.STATE_ACTIVE), "the signer's window to be active")


def focused(frame):
    return pyatspi.findDescendant(
        frame, lambda a: a is not None and has(a, pyatspi.STATE_FOCUSED), breadth_first=True)


def expect_focus(frame, role, name, after):
    node = wait_until(lambda: focused(frame), "a focused control after %s" % after)
    check(node.getRole() == role and node.name == name,
          "after %s the focus is on %s %r, not on %s %r" % (
              after, node.getRoleName(), node.name, str(role), name))


def clipboard():
    out = run("xclip", "-o", "-selection", "clipboard", check_status=False)
    return out.stdout if out.returncode == 0 else None


def geometry(window_id):
    """The client area on the screen and the frame the window manager puts around it."""
    info = run("xwininfo", "-id", window_id).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    x, y = int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])
    width, height = int(values["Width"]), int(values["Height"])
    extents_line = run("xprop", "-id", window_id, "_NET_FRAME_EXTENTS").stdout
    left, right, top, bottom = (int(v) for v in extents_line.split("=")[1].split(","))
    return x - left, y - top, width + left + right, height + top + bottom, (width, height)


def size_hint(hints, which):
    """The program's minimum or maximum size from xprop's WM_NORMAL_HINTS ("... minimum size:
    560 by 0"), or None."""
    for line in hints.splitlines():
        if line.strip().startswith("program") and (" %s size:" % which) in line:
            return line.split(":", 1)[1].strip()
    return None


def screen_size():
    for line in run("xdpyinfo").stdout.splitlines():
        if "dimensions:" in line:
            width, height = line.split()[1].split("x")
            return int(width), int(height)
    raise Failed("no screen size")


def check_fits(window_id, when):
    screen_width, screen_height = screen_size()
    x, y, width, height, _ = geometry(window_id)
    print("%s: the window with its frame at %d,%d, %dx%d, on a %dx%d screen" % (
        when, x, y, width, height, screen_width, screen_height))
    check(x >= 0 and y >= 0 and x + width <= screen_width and y + height <= screen_height,
          "%s the window with its frame (%d,%d %dx%d) is not within the %dx%d screen" % (
              when, x, y, width, height, screen_width, screen_height))


def upright(node):
    """Qt 6.4 gives a scroll bar no orientation state: its shape tells."""
    box = extents(node)
    return box.height > box.width


def page_scroll_bar(frame):
    """The page's vertical scroll bar: the tallest one showing."""
    bars = [n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_SCROLL_BAR
            and showing(n) and upright(n)]
    return max(bars, key=lambda n: extents(n).height) if bars else None


def check_nothing_cut_off(frame, when):
    """No horizontal scroll bar shows, and no shown part of the page reaches under the
    vertical scroll bar (or past the window when there is none)."""
    nodes = [n for n in descendants(frame) if showing(n)]
    wide = [n for n in nodes if n.getRole() == pyatspi.ROLE_SCROLL_BAR and not upright(n)]
    check(not wide, "%s a horizontal scroll bar shows" % when)
    bar = page_scroll_bar(frame)
    window = extents(frame)
    right = extents(bar).x if bar is not None else window.x + window.width
    top = extents(bar).y if bar is not None else window.y
    compared = 0
    for node in nodes:
        if node.getRole() == pyatspi.ROLE_SCROLL_BAR:
            continue
        box = extents(node)
        if box.y < top or box.x >= right or box.width <= 0:
            continue  # the title bar, or the scroll bar's own parts
        if bar is not None and _holds(box, extents(bar)):
            continue  # the scroll area and what holds it span the bar
        compared += 1
        check(box.x + box.width <= right,
              "%s %s %r reaches %d px past the page" % (
                  when, node.getRoleName(), node.name[:60], box.x + box.width - right))
    print("%s: %d shown parts of the page within %d px" % (when, compared, right - window.x))
    check(compared > 20, "%s only %d parts of the page were compared" % (when, compared))


def _holds(box, inner):
    return (box.x <= inner.x and box.x + box.width >= inner.x + inner.width and
            box.y <= inner.y and box.y + box.height >= inner.y + inner.height)


def check_screen_order(frame, when):
    """Siblings in the tree follow each other down the screen, or left to right."""
    count = 0
    stack = [frame]
    while stack:
        node = stack.pop()
        previous = None
        for child in children(node):
            if not showing(child):
                continue
            stack.append(child)
            box = extents(child)
            if previous is not None:
                before, earlier = previous
                count += 1
                check(box.y >= earlier.y or box.x >= earlier.x + earlier.width,
                      "%s %s %r comes in the tree after %s %r, which is below it" % (
                          when, child.getRoleName(), child.name[:50], before.getRoleName(),
                          before.name[:50]))
            previous = (child, box)
    print("%s %d pairs of siblings in the order of the screen" % (when, count))
    check(count > 30, "%s only %d siblings were compared" % (when, count))


def check_sections(frame):
    for heading in SECTIONS:
        toggle = find(frame, pyatspi.ROLE_PUSH_BUTTON, heading)
        check(has(toggle, pyatspi.STATE_EXPANDABLE),
              "the section button %r is not expandable" % heading)
        check(has(toggle, pyatspi.STATE_EXPANDED) != has(toggle, pyatspi.STATE_COLLAPSED),
              "the section button %r is not either expanded or collapsed" % heading)
        check(not has(toggle, pyatspi.STATE_CHECKABLE),
              "the section button %r is a check box" % heading)
    boxes = [n for n in descendants(frame) if n.getRole() == pyatspi.ROLE_CHECK_BOX]
    check(not [b for b in boxes if b.name in SECTIONS], "a section heading is a check box")
    for box in boxes:
        check(box.childCount == 0, "the check box %r has a label read again" % box.name[:50])


def expand(frame, heading):
    toggle = find(frame, pyatspi.ROLE_PUSH_BUTTON, heading)
    if has(toggle, pyatspi.STATE_COLLAPSED):
        press(toggle)
        wait_until(lambda: has(toggle, pyatspi.STATE_EXPANDED), "%r expanded" % heading)
    return toggle


def status_line(frame):
    lines = [n for n in descendants(frame)
             if n.getRole() == pyatspi.ROLE_STATUS_BAR and showing(n)]
    return lines[0].name if lines else None


def scenario(program, orders, home):
    data = os.path.join(home, "data")
    os.makedirs(os.path.join(data, "kivmarket-signer", "keychain"), mode=0o700)
    pyatspi.Registry.registerEventListener(heard, "object:property-change:accessible-name")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=data, XDG_CONFIG_HOME=os.path.join(home, "config"))
    log = open(os.path.join(home, "program.log"), "w")
    proc = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
    other = None
    try:
        app = wait_until(lambda: next((a for a in pyatspi.Registry.getDesktop(0)
                                       if a is not None and a.get_process_id() == proc.pid), None),
                         "the program on the accessibility bus", 20)
        frame = wait_until(lambda: next((w for w in children(app)
                                         if w.getRole() == pyatspi.ROLE_FRAME
                                         and w.name == TITLE), None), "the window %r" % TITLE)
        window_id = run("xdotool", "search", "--sync", "--onlyvisible", "--pid", str(proc.pid),
                        "--name", "KIV Escrow").stdout.split()[0]
        activate(window_id, frame)
        check_fits(window_id, "at start")

        # Restore the fixture seller from its backup: the section opens, the backup goes in.
        expand(frame, SECTIONS[0])
        set_text(find(frame, pyatspi.ROLE_TEXT, "Paste your saved encrypted recovery backup"),
                 orders["backup"])
        type_keys(find(frame, pyatspi.ROLE_PASSWORD_TEXT, "Recovery passphrase"),
                  orders["passphrase"])
        press(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Restore existing production identity"))
        wait_until(lambda: status_line(frame) == RECOVERED, "the status bar to read the recovery")
        try:
            wait_until(lambda: RECOVERED in announced, "the status bar to announce the recovery", 5)
        except Failed as failure:
            check(False, str(failure))
        expect_focus(frame, pyatspi.ROLE_PUSH_BUTTON, "Open order request from website",
                     "the recovery")
        expand(frame, SECTIONS[2])
        key = find(frame, pyatspi.ROLE_TEXT, "Public key")
        check(len(text_of(key)) == 66, "the text named Public key is %r" % text_of(key))

        # A manual contract review.
        expand(frame, SECTIONS[1])
        contract = find(frame, pyatspi.ROLE_FILLER, "Contract review")
        set_text(find(contract, pyatspi.ROLE_TEXT, "Public contract request JSON"),
                 orders["contractRequest"])
        set_text(find(contract, pyatspi.ROLE_TEXT, "Independently copied contract hash"),
                 orders["contractHash"])
        press(find(contract, pyatspi.ROLE_PUSH_BUTTON, "Review contract"))
        reviewed = find(contract, pyatspi.ROLE_TEXT, "Reviewed contract")
        check(text_of(reviewed).startswith("{"), "the reviewed contract reads %r" %
              text_of(reviewed)[:80])
        expect_focus(frame, pyatspi.ROLE_CHECK_BOX, CONTRACT_CONFIRM, "the contract review")
        check_nothing_cut_off(frame, "after the contract review")

        # A payout review, the last of the manual forms.
        payout = find(frame, pyatspi.ROLE_FILLER, "Exact payout signing")
        for label, value in (("Independently copied contract hash", "payoutContractHash"),
                             ("Independently copied funding terms hash", "payoutTermsHash"),
                             ("Independently copied payout request hash", "payoutRequestHash"),
                             ("Public payout request JSON", "payoutRequest")):
            set_text(find(payout, pyatspi.ROLE_TEXT, label), orders[value])
        press(find(payout, pyatspi.ROLE_PUSH_BUTTON, "Review exact payout"))
        reviewed = find(payout, pyatspi.ROLE_TEXT, "Exact payout signing: reviewed request")
        check(text_of(reviewed).startswith("{"), "the reviewed payout reads %r" %
              text_of(reviewed)[:80])
        box = wait_until(lambda: focused(frame), "the focus after the payout review")
        check(box.getRole() == pyatspi.ROLE_CHECK_BOX,
              "after the payout review the focus is on %s %r" % (box.getRoleName(), box.name))
        check_nothing_cut_off(frame, "after the payout review")

        check_sections(frame)
        check_screen_order(frame, "with every form open:")

        # Show and copy the backup, then switch to another application.
        expand(frame, SECTIONS[0])
        press(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Show encrypted backup"))
        shown = find(frame, pyatspi.ROLE_TEXT, "Encrypted recovery backup")
        backup = wait_until(lambda: text_of(shown), "the encrypted backup shown")
        expect_focus(frame, pyatspi.ROLE_PUSH_BUTTON, "Copy encrypted backup", "showing the backup")
        press(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Copy encrypted backup"))
        wait_until(lambda: clipboard() == backup, "the backup on the clipboard")

        # xmessage sets no process id on its window: it is found by its title.
        other = subprocess.Popen(["xmessage", "-title", "kiv-other-application", "-center",
                                  "another application"],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        other_id = run("xdotool", "search", "--sync", "--onlyvisible", "--name",
                       "^kiv-other-application$").stdout.split()[0]
        run("xdotool", "windowactivate", "--sync", other_id)
        wait_until(lambda: not has(frame, pyatspi.STATE_ACTIVE), "the signer to be inactive")
        wait_until(lambda: (status_line(frame) or "").startswith("Locked."),
                   "the signer to lock when it left the foreground")
        check(clipboard() == backup,
              "after the foreground lock another client reads %r, not the backup" %
              (clipboard() or "")[:40])

        activate(window_id, frame)
        press(find(frame, pyatspi.ROLE_PUSH_BUTTON, "Lock"))
        try:
            wait_until(lambda: clipboard() != backup, "the Lock button to clear the clipboard", 5)
        except Failed as failure:
            check(False, str(failure))

        # The window can be resized, and then still fits.
        _, _, _, _, (width, height) = geometry(window_id)
        hints = run("xprop", "-id", window_id, "WM_NORMAL_HINTS").stdout
        minimum, maximum = size_hint(hints, "minimum"), size_hint(hints, "maximum")
        check(maximum is None or maximum != minimum, "the window has one fixed size, %s" % maximum)
        run("xdotool", "windowsize", "--sync", window_id, str(width + 120), str(height - 100))
        try:
            wait_until(lambda: geometry(window_id)[4] == (width + 120, height - 100),
                       "the window to take the new size", 5)
        except Failed as failure:
            check(False, str(failure))
        check_fits(window_id, "after a resize")
    finally:
        if other is not None:
            other.terminate()
            other.wait(5)
        proc.terminate()
        try:
            proc.wait(10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        log.close()


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    program, orders_tool = sys.argv[1:]
    made = subprocess.run([orders_tool], capture_output=True, text=True, timeout=120)
    if made.returncode == SKIP:
        print(made.stderr.strip(), file=sys.stderr)
        return SKIP
    if made.returncode:
        print("%s failed: %s" % (orders_tool, made.stderr.strip()), file=sys.stderr)
        return 1
    orders = json.loads(made.stdout)
    home = tempfile.mkdtemp(prefix="kiv-window.")
    started = time.monotonic()
    try:
        scenario(program, orders, home)
    except Failed as failure:
        problems.append(str(failure))
        print("FAIL " + str(failure))
        with open(os.path.join(home, "program.log")) as log:
            sys.stdout.write(log.read())
    finally:
        shutil.rmtree(home, ignore_errors=True)
    print("%d status texts announced, %d problems, %.1f s" % (
        len(announced), len(problems), time.monotonic() - started))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
