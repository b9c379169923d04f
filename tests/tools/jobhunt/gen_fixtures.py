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


def bls_answer(status='REQUEST_SUCCEEDED', values=None, year='2025', area='N0000000', soc='151252', extra=None):
    codes = {'mean': '04', 'p10': '11', 'p25': '12', 'p50': '13', 'p75': '14', 'p90': '15'}
    values = values or {}
    series = []
    for name, code in codes.items():
        if name not in values:
            continue
        rows = values[name] if isinstance(values[name], list) else [{'year': year, 'value': values[name]}]
        series.append({'seriesID': 'OEU' + area + '000000' + soc + code, 'data': rows})
    doc = {'status': status, 'responseTime': 10, 'message': [], 'Results': {'series': series}}
    doc.update(extra or {})
    return doc


def offer(root):
    put_json(root, 'acme.json', {'company': 'Acme', 'title': 'Engineer', 'base': 150000, 'bonus_target_pct': 10,
                                 'equity': {'grant_value': 200000, 'cliff_months': 12}, 'sign_on': 40000})
    put_json(root, 'globex.json', {'company': 'Globex Corporation', 'base': 160000, 'raise_pct': 3,
                                   'equity': {'grant_value': 150000, 'vesting': 'even-3'},
                                   'other': {'relocation': 10000, 'text': '5', 'flag': True}})
    put_json(root, 'euro.json', {'company': 'Euro GmbH', 'base': 90000, 'currency': 'EUR'})
    put_json(root, 'base_only.json', {'base': 100000})
    put_json(root, 'low.json', {'company': 'Initech', 'title': 'Dev', 'base': 120000})
    put_json(root, 'list_vest.json', {'base': 1, 'equity': {'grant_value': 100, 'vesting': [50, 50.6]}})
    put_json(root, 'shares.json', {'base': 1, 'equity': {'shares': 1000}})
    put(root, 'bom.json', b'\xef\xbb\xbf{"base": 1}')
    put(root, 'broken.json', '{')
    pcts = {'p10': 120000, 'p25': 140000, 'p50': 160000, 'p75': 175000, 'p90': 200000}
    put_json(root, 'bench.json', {'benchmarks': [
        dict(label='Levels', kind='base', source='levels', url='https://example.com/l', **pcts),
        {'label': 'Posting', 'kind': 'posting_range', 'source': 'careers', 'url': 'https://example.com/p',
         'min': 140000, 'max': 170000}]})
    # A posted range whose top lies below the offer's base.
    put_json(root, 'low_posting.json', {'benchmarks': [
        {'label': 'Old posting', 'kind': 'posting_range', 'source': 'careers', 'url': 'https://example.com/o',
         'min': 90000, 'max': 110000},
        dict(label='Levels', kind='base', source='levels', url='https://example.com/l', p50=125000, p75=130000)]})
    put_json(root, 'nosource.json', {'benchmarks': [{'kind': 'base', 'url': 'u'}]})
    put_json(root, 'nourl.json', {'benchmarks': [{'label': 'Posting', 'kind': 'posting_range', 'source': 'c'}]})
    put_json(root, 'roduvi/profile.json', {'salary_floor': {'base': 0, 'amount': 155000}})
    # Saved BLS answers.
    full = {'mean': '152,000', 'p10': '90,000', 'p25': '115,000', 'p50': '145,000', 'p75': '180,000', 'p90': '220,000'}
    put_json(root, 'bls_ok.json', bls_answer(values=full, extra={'message': ['note ignored']}))
    five = dict(full)
    del five['mean']
    five['p90'] = '-'
    five['p10'] = [{'year': '2025', 'value': '-'}, {'year': '2025', 'value': '91,000'}]
    put_json(root, 'bls_partial.json', bls_answer(values=five))
    put_json(root, 'bls_other_year.json', bls_answer(values=full, year='2023'))
    put_json(root, 'bls_msa.json', bls_answer(values={'p50': '190,000'}, area='M0041940', year='2024'))
    put_json(root, 'bls_refused.json', {'status': 'REQUEST_NOT_PROCESSED', 'message': ['a', 'b']})
    put_json(root, 'bls_nostatus.json', {'message': ['a', 'b']})
    put_json(root, 'bls_numbermsg.json', {'status': 'X', 'message': ['a', 7]})
    put_json(root, 'keep.json', {'owner': 'me', 'benchmarks': [
        {'label': 'Posting', 'kind': 'posting_range', 'source': 'c', 'url': 'u', 'min': 1, 'max': 2}], 'zz': 1})


def cover(root):
    filler = ' '.join(['We shipped the data platform and kept it simple for every team there.'] * 12)
    letter = ('# Cover letter\n'
              'Subject: Data Engineer at Acme\n'
              '<!-- note to self:\n  check the numbers -->\n'
              'Hi Tobi,\n\n'
              'I led the migration of 1,200 pipelines at Kestrel and cut costs 30%. '
              'The Data Engineer role on the Platform team at Acme fits what I do best. ' + filler + '\n\n'
              'Would you have time for a chat next week?\n\n'
              'Best, Sam\n')
    # CRLF line ends, a byte order mark and typographic quotes, as editors save them.
    put(root, 'acme.md', b'\xef\xbb\xbf' + letter.replace('\n', '\r\n').replace("I led", "I\u2019ve led").encode('utf-8'))
    put(root, 'generic.md', 'To whom it may concern,\n\nI am a team player. [Company Name] and {{first_name}} TODO.\n')
    put(root, 'resume.md', '- Migrated 1200 pipelines\n- Cut costs 30%\n')
    put_json(root, 'roduvi/pipeline.json', {'roles': [{'company': 'ACME'}, {'company': ' Kestrel '}, {'company': 3},
                                                     {'company': None}, {'company': 'Kestrel'}]})
    put(root, 'broken.json', '{')
    put(root, 'unclosed.md', 'Hi Tobi,\n\n[fill:' + 'x' * 200000 + '\n')
    # Pipelines the other-company reader must survive or refuse, and a short
    # letter under a folder and under a name holding a backslash.
    put_json(root, 'list.json', [{'company': 'Kestrel'}])
    put_json(root, 'noroles.json', {'roles': {'company': 'Kestrel'}})
    put_json(root, 'badrole.json', {'roles': [{'company': 'Kestrel'}, 'Globex']})
    short = 'Hi Tobi,\n\nAt Kestrel and Blue Harbor I moved 1,200 jobs.\n'
    put(root, 'letters/acme.md', short)
    put(root, 'letters\\acme.md', short)
    os.makedirs(os.path.join(root, 'afolder'), exist_ok=True)


def ats(root):
    put_json(root, 'skill/terms.json', {'terms': [
        {'term': 'Python', 'forms': ['Python']},
        {'term': 'SQL', 'forms': ['SQL']},
        {'term': 'AWS', 'forms': ['AWS', 'Amazon Web Services']},
        {'term': 'Azure', 'forms': ['Azure']},
        {'term': 'Google Cloud', 'forms': ['Google Cloud', 'GCP']},
        {'term': 'Kubernetes', 'forms': ['Kubernetes', 'k8s']},
        {'term': 'machine learning', 'forms': ['machine learning', 'ML'], 'match': 'meaning'},
    ]})
    put_json(root, 'extra.json', {'terms': [{'term': 'Terraform', 'forms': ['Terraform']}]})
    jd = ('About us\nWe are a friendly team using Python.\n'
          '## Requirements\n- 5+ years of Python\n- AWS or Azure\n- SQL and Terraform\n'
          'Nice to have:\n- Kubernetes\n- Google Cloud\n'
          '## What you\u2019ll do\n- Build machine learning pipelines\n- Keep the lights on\n')
    put(root, 'jd.md', jd)
    put(root, 'jd_crlf.md', b'\xef\xbb\xbf' + jd.replace('\n', '\r\n').encode('utf-8'))
    put(root, 'jd_none.md', 'We value kindness and tea.\n')
    resume = ('JANE DOE\njane@example.com | (555) 123-4567\n## Experience\nat Acme 2015 - 2018\n'
              '- Led a team of 5 engineers to ship the billing service two weeks early\n'
              '- Responsible for the API\nat Beta 2017 to Present\n'
              '- Built ML models in Python on Amazon Web Services and GCP\n'
              '## Education\nBSc\n## Skills\nPython, SQL\n')
    put(root, 'resume.md', resume)
    # The same resume as a word processor saves it: CRLF, typographic quotes,
    # no-break spaces.
    put(root, 'resume_crlf.md', resume.replace('\n', '\r\n').replace('Amazon Web', 'Amazon\u00a0Web'))
    put(root, 'after.md', resume.replace('team of 5', 'team of 7 at Globex').replace('Python, SQL', 'Python, SQL, Kubernetes'))
    put(root, 'clean.md', resume.replace('Responsible for the API', 'Cut API latency 30% for Globex'))
    put(root, 'facts.md', 'Latency fell 30%.\n')


def main():
    group, root = sys.argv[1], sys.argv[2]
    {'profile': profile, 'offer': offer, 'cover': cover, 'ats': ats}[group](root)


if __name__ == '__main__':
    main()
