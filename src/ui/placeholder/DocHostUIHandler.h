#pragma once
// Temporary stand-in until the web page layer lands on main.

class DocHostUIHandler
{
};
