#!/usr/bin/env python3
import sys


def main():
    print('token:', sys.argv[1:])


if __name__ == '__main__':
    main()
