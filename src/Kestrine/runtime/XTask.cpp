/*
 * Gives XTask its defaulted virtual destructor, so a derived task deleted through an XTask pointer
 * is destroyed fully.
 */
#include "Kestrine/runtime/XTask.h"

XTask::~XTask() = default;
