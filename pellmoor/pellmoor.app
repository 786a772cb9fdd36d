# Pellmoor, the fetch applet.
class = 0x5017
title = Pellmoor
