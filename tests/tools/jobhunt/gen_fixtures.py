#!/usr/bin/env python3
"""Deterministic text fixtures of the job-hunt checker tests: postings, profile
documents, limits, offers and bench files, with the awkward encodings users
produce (CRLF line ends, a byte order mark, typographic quotes, no-break
spaces). Usage: gen_fixtures.py GROUP OUT_DIR, GROUP being "profile" or
"offer". Every file is written as bytes, so line ends stay exactly as given."""
import json
import os
import sys


def put(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path) or '.', exist_ok=True)
    if isinstance(data, str):
        data = data.encode('utf-8')
    with open(path, 'wb') as f:
        f.write(data)


def put_json(root, rel, value):
    put(root, rel, json.dumps(value, indent=1) + '\n')


def profile(root):
    # A posting with a body zone, a required list under a heading with the
    # typographic apostrophe, and a nice-to-have list; CRLF line ends.
    jd = ('About the role\n'
          'We build distributed systems in Go at scale.\n'
          'What you\u2019ll need\n'
          '- 5+ years of Python\n'
          '- Kubernetes and AWS\n'
          'Nice to have\n'
          '- Kafka, Terraform\n')
    put(root, 'jd.txt', jd.replace('\n', '\r\n'))
    # The same posting behind a byte order mark, and one without any term.
    put(root, 'jd_bom.txt', b'\xef\xbb\xbf' + jd.encode('utf-8'))
    put(root, 'jd_none.txt', 'We value kindness and tea.\n')
    limits = {
        'fields': {
            'headline': {'max': 220, 'unit': 'characters', 'source': 'help centre'},
            'about': {'max': 2600, 'unit': 'characters'},
            'skills': {'max': 5, 'unit': 'skills', 'source': ''},
            'position_title': {'max': 100, 'unit': 'characters', 'source': 'help centre'},
            'position_description': {'max': 2000, 'unit': 'characters', 'source': 'help centre'},
        },
        'automation': {'rule': 'no automated edits', 'source': 'user agreement'},
    }
    put_json(root, 'limits.json', limits)
    put_json(root, 'limits_list.json', {'fields': [1, 2], 'automation': {}})
    put_json(root, 'roduvi/linkedin.json', {
        'current': {
            'headline': 'Engineer at Acme',
            'skills': ['Python', 'python'],
            'experience': [{'title': 'Dev', 'company': 'Acme', 'description': 'Built things in Go'}],
        },
        'draft': {
            'headline': 'Backend engineer: Go, Python, Kubernetes',
            'about': 'I build Kafka pipelines for Zoë\u00a0Café.',
            'skills': ['Go', 'Python', 'Kubernetes', 'Kafka', 'Terraform'],
            'experience': [{'title': 'Développeur', 'company': 'Acme', 'description': 'Cut latency by 40%'}],
        },
    })
    # Six skills where the limit allows five: the draft is over.
    put_json(root, 'over.json', {'draft': {'headline': 'Go', 'skills': ['a', 'b', 'c', 'd', 'e', 'f']}})
    put_json(root, 'accent.json', {'draft': {'experience': [{'title': 'D\u00e9veloppeur', 'company': 'Acme',
                                                             'description': 'Shipped things'}]}})
    put_json(root, 'empty.json', {})
    put_json(root, 'roduvi/profile.json', {'skills': ['Kafka', '', None], 'current': {'title': 'Staff Engineer'}})
    put(root, 'resume.md', '# Resume\r\n\r\n- Ran Terraform for 40 services\r\n')


def main():
    group, root = sys.argv[1], sys.argv[2]
    {'profile': profile}[group](root)


if __name__ == '__main__':
    main()
