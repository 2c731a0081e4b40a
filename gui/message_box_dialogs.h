#pragma once

// Makes the message boxes of the program real modal dialogs; safe to call more than once.
void installMessageBoxDialogs();
