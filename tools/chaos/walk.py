"""The walker of the chaos test: presses what lumvane's accessibility tree offers.

Each walk collects what is showing and can be pressed (buttons, toggles, check
boxes, switches, menu items, and list items, which are selected in their list),
then presses one thing it has not pressed yet, in an order drawn from the seed,
and walks again. What a press brings up (a dialog, a popover) is pressed next;
when a dialog closes before all its buttons had their turn, the button that
opened it may be pressed again, so Cancel and the other buttons are each
pressed. The sidebar's rows come last, once the start page has nothing left.
Every call into the tree has a time-out, and the walk keeps to its deadline.
"""

import re
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

R = Atspi.Role
PRESSABLE = {R.PUSH_BUTTON, R.TOGGLE_BUTTON, R.CHECK_BOX, R.RADIO_BUTTON, R.MENU_ITEM, R.CHECK_MENU_ITEM,
             R.RADIO_MENU_ITEM, R.LIST_ITEM}
if hasattr(R, "SWITCH"):
    PRESSABLE.add(R.SWITCH)
LEAVES = {R.LABEL, R.IMAGE, R.ICON, R.SEPARATOR, R.SCROLL_BAR, R.PROGRESS_BAR, R.STATIC, R.TEXT, R.ENTRY,
          R.PASSWORD_TEXT}
# Ending the program is the walker's own business, not a press.
SKIP = re.compile(r"^\s*(quit|_quit)\s*$", re.I)
# The window's own controls: closing hides the window, which ends the walk.
WINDOW_CONTROLS = re.compile(r"^(close|minimize|maximize|restore)$", re.I)
CANCEL = re.compile(r"^\s*(cancel|close|not now|no)\s*$", re.I)
SIDEBAR_MARK = "Volumes"


class Item:
    __slots__ = ("acc", "key", "role", "name", "list", "index", "sidebar")

    def __init__(self, acc, key, role, name, lst=None, index=-1):
        self.acc, self.key, self.role, self.name, self.list, self.index = acc, key, role, name, lst, index
        self.sidebar = False


class Deadline(Exception):
    pass


class Walker:
    def __init__(self, pid, rng, deadline, max_presses, alive, settle=0.35, say=print, verbose=False):
        Atspi.set_timeout(3000, 15000)
        self.pid = pid
        self.rng = rng
        self.deadline = deadline
        self.max_presses = max_presses
        self.alive = alive
        self.settle = settle
        self.say = say
        self.verbose = verbose
        self.presses = 0
        self.dialogs = 0
        self.errors = 0
        self.pressed = []
        self.last_press = (None, 0.0)

    def find_app(self, timeout):
        end = min(time.monotonic() + timeout, self.deadline)
        while time.monotonic() < end and self.alive():
            try:
                desktop = Atspi.get_desktop(0)
                for i in range(desktop.get_child_count()):
                    a = desktop.get_child_at_index(i)
                    if a is None or a.get_process_id() != self.pid:
                        continue
                    for j in range(a.get_child_count()):
                        w = a.get_child_at_index(j)
                        if w is not None and w.get_state_set().contains(Atspi.StateType.SHOWING):
                            return a
            except Exception:
                pass
            time.sleep(0.3)
        return None

    def collect(self, app):
        items = []
        counts = {}

        def numbered(key):
            # Buttons of one name in rows of one kind differ by their place.
            n = counts.get(key, 0) + 1
            counts[key] = n
            return key if n == 1 else f"{key}#{n}"

        def text_below(acc, depth=0):
            # A list item's own name is often empty; its first label names it.
            if depth > 4:
                return ""
            try:
                if acc.get_role() == R.LABEL:
                    return acc.get_name() or ""
                for i in range(acc.get_child_count()):
                    t = text_below(acc.get_child_at_index(i), depth + 1)
                    if t:
                        return t
            except Exception:
                pass
            return ""

        def is_last(acc):
            try:
                return acc.get_index_in_parent() == acc.get_parent().get_child_count() - 1
            except Exception:
                return True

        def go(acc, path, in_dialog=False):
            if time.monotonic() > self.deadline:
                raise Deadline()
            try:
                role = acc.get_role()
                if role != R.APPLICATION and not acc.get_state_set().contains(Atspi.StateType.SHOWING):
                    return
            except Exception:
                return
            if role in LEAVES:
                return
            name = ""
            if role in PRESSABLE or role in (R.DIALOG, R.ALERT, R.LIST, R.LIST_BOX, R.POPUP_MENU, R.MENU):
                try:
                    name = acc.get_name() or ""
                except Exception:
                    return
            if role in PRESSABLE:
                if not name:
                    # Menu items and list items carry their text in a label below.
                    name = text_below(acc)
                if not name:
                    try:
                        name = acc.get_description() or ""
                    except Exception:
                        pass
                if role == R.LIST_ITEM:
                    try:
                        parent = acc.get_parent()
                        index = acc.get_index_in_parent()
                    except Exception:
                        return
                    if parent is not None and parent.get_selection_iface() is not None:
                        items.append(Item(acc, numbered(f"{path}/list item:{name}"), role, name, parent, index))
                elif role == R.MENU_ITEM and not name and is_last(acc):
                    # Menu items show no text; a menu's last item is where Quit sits.
                    pass
                elif not in_dialog and WINDOW_CONTROLS.match(name):
                    pass
                elif not SKIP.match(name):
                    try:
                        if acc.get_n_actions() > 0:
                            items.append(Item(acc, numbered(f"{path}/{acc.get_role_name()}:{name}"), role, name))
                    except Exception:
                        pass
            here = path
            if name and role not in PRESSABLE:
                here = f"{path}/{name}"
            elif role in PRESSABLE and name:
                here = f"{path}/[{name}]"
            try:
                n = acc.get_child_count()
            except Exception:
                return
            before = len(items)
            for i in range(min(n, 400)):
                try:
                    c = acc.get_child_at_index(i)
                except Exception:
                    continue
                if c is not None:
                    go(c, here, in_dialog or role in (R.DIALOG, R.ALERT, R.FILE_CHOOSER))
            if role in (R.LIST, R.LIST_BOX):
                mine = [it for it in items[before:] if it.role == R.LIST_ITEM]
                if any(it.name == SIDEBAR_MARK for it in mine):
                    for it in mine:
                        it.sidebar = True

        go(app, "")
        return items

    def press(self, it):
        if it.role == R.LIST_ITEM:
            Atspi.Selection.select_child(it.list, it.index)
        else:
            it.acc.do_action(0)

    def may_have_quit(self):
        """Whether the last press may have been a Quit that shows no name."""
        it, when = self.last_press
        return it is not None and it.role == R.MENU_ITEM and not it.name and time.monotonic() - when < 5

    def order(self, items):
        items = sorted(items, key=lambda i: i.key)
        self.rng.shuffle(items)
        return items

    def run(self, app):
        done = set()
        seen = set()
        opened = {}      # key of a dialog's button -> key of what opened it
        reopened = {}    # key of an opener -> how often it was pressed again
        last = None
        idle = 0
        while self.presses < self.max_presses and time.monotonic() < self.deadline and self.alive():
            try:
                items = self.collect(app)
            except Deadline:
                break
            keys = {i.key for i in items}
            if self.verbose and not items:
                self.say("    nothing to press")
            if last is not None:
                fresh = [i for i in items if i.key not in seen and i.key not in done]
                if fresh:
                    self.dialogs += 1
                for i in fresh:
                    opened.setdefault(i.key, last)
            seen |= keys
            todo = [i for i in items if i.key not in done]
            if not todo:
                # Pages fill in as their answers come; a quiet tree ends the walk only after a while.
                idle += 1
                if idle >= 4:
                    break
                time.sleep(1.0)
                last = None
                continue
            idle = 0
            # What the last press brought up first, its Cancel-like buttons last;
            # then the page; the sidebar at the end.
            def rank(i):
                if i.key in opened:
                    return 1 if CANCEL.match(i.name) else 0
                return 3 if i.sidebar else 2
            best = min(rank(i) for i in todo)
            pick = self.order([i for i in todo if rank(i) == best])[0]
            done.add(pick.key)
            try:
                self.press(pick)
                self.presses += 1
                self.pressed.append(pick.key)
                self.last_press = (pick, time.monotonic())
                if self.verbose:
                    self.say(f"    pressed {pick.key}")
            except Exception as e:
                # Mostly a widget that went away between the walk and the press.
                self.errors += 1
                if self.verbose:
                    self.say(f"    press failed: {pick.key}: {str(e).splitlines()[0] if str(e) else e}")
            # A dialog that closed before each of its buttons had a turn: its opener may open it again.
            opener = opened.get(pick.key)
            if opener and reopened.get(opener, 0) < 3:
                rest = [k for k, o in opened.items() if o == opener and k not in done]
                if rest:
                    reopened[opener] = reopened.get(opener, 0) + 1
                    done.discard(opener)
            last = pick.key
            time.sleep(self.settle)
