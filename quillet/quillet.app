# Quillet, the text-entry applet.
class = 0x5005
title = Quillet
