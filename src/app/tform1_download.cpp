// The download road's handlers.
#include "tform1.h"

void TForm1::Button7Click(QObject*) {}
void TForm1::Button8Click(QObject*) {}
