#!/usr/bin/python3
# Prints, one a line, the geometry of each tooltip window mapped on the
# display ($DISPLAY): GTK maps a tooltip as an override-redirect window of
# type _NET_WM_WINDOW_TYPE_TOOLTIP.
from Xlib import X, display

d = display.Display()
root = d.screen().root
kind = d.intern_atom('_NET_WM_WINDOW_TYPE')
tooltip = d.intern_atom('_NET_WM_WINDOW_TYPE_TOOLTIP')
for w in root.query_tree().children:
    try:
        attrs = w.get_attributes()
        if attrs.map_state != X.IsViewable or not attrs.override_redirect:
            continue
        prop = w.get_full_property(kind, X.AnyPropertyType)
        if prop is None or tooltip not in prop.value:
            continue
        g = w.get_geometry()
        print(f'{g.x},{g.y} {g.width}x{g.height}')
    except Exception:
        continue
